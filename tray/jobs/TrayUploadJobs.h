#pragma once

// The tray's upload jobs by request kind: a command-started upload (kind 1)
// gets a CUploadThread, a page-started one (kind 3) a CWebpageUploadThread;
// any other kind, or a record of the wrong type, none.

#include <memory>
#include <string>

class CTrayTransferJob;
class CTransferBaseInfo;

std::shared_ptr<CTrayTransferJob> MakeTrayUploadJob(const std::shared_ptr<CTransferBaseInfo>& record,
                                                    const std::wstring& agentPath,
                                                    const std::wstring& sqlitePath);
