#pragma once

// The tray program's download jobs as the transfer manager makes them, and
// the desktop question they ask about existing files.

#include <memory>
#include <string>

class CTransferBaseInfo;
class CTrayTransferJob;

// The job of a command download (kind 2) or a page download (kind 4); empty
// for any other kind or a record of the wrong type.
std::shared_ptr<CTrayTransferJob> MakeTrayDownloadJob(const std::shared_ptr<CTransferBaseInfo>& request,
                                                      const std::wstring& agentFolder,
                                                      const std::wstring& dataFolder);

// Page downloads ask the desktop user about existing files through the
// tray icon's ask dialog, on the GUI thread.
void InstallTrayDownloadQuestion();
