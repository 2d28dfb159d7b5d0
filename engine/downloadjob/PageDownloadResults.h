#pragma once

// The per-file entries of a page download's texts, the same for the agent's
// and the tray's page downloads: the end, pause and transferring listings
// and the completed-files list the engine sends with its final request.

#include "common/json/JsonValue.h"

#include <memory>

class CFileInfo;
class CFileInfoList;
class CPropertyDataBase;

enum class PageResultKind { End, Pause, Transferring };

// One walked file: ids, names, sizes, address, state word ("pause" or
// "transferring" for a started file of those listings), folder flag, for
// the end listing "firstTransferCompleted" as given, the times of a
// completed file or the error fields of a failed one (from the job's own
// record of it, except in the transferring listing), then the settings'
// post data, the file's post data and its custom values.
WValue PageDownloadResultEntry(const std::shared_ptr<CFileInfo>& file,
                               const std::shared_ptr<CFileInfoList>& ownList,
                               const CPropertyDataBase& settings, PageResultKind kind, bool firstCompleted,
                               WAllocator& allocator);

// One walked file of the completed-files list.
WValue PageDownloadCompletedEntry(const std::shared_ptr<CFileInfo>& file,
                                  const std::shared_ptr<CFileInfoList>& ownList,
                                  const CPropertyDataBase& settings, WAllocator& allocator);
