#pragma once

// The per-file entries of a page download's texts, the same for the agent's
// and the tray's page downloads: the end, pause and transferring listings
// and the completed-files list the engine sends with its final request.

#include "common/json/JsonValue.h"
#include "engine/job/RunEnd.h"

#include <memory>

class CFileInfo;
class CFileInfoList;
class CPropertyDataBase;

enum class PageResultKind { End, Pause, Transferring };

// One walked file: ids, names, sizes, address, state word ("pause" or
// "transferring" for a started file of those listings; the end of the
// job's own record of it when the walked row has none; in the end listing,
// for a file without an end of its own, as the run's end makes it), folder
// flag, for the end listing "firstTransferCompleted" as given, the times of
// a completed file or the error fields of a failed one (from the job's own
// record of it, except in the transferring listing; a failed run's texts
// for a file that failed with it), then the settings' post data, the
// file's post data and its custom values.
WValue PageDownloadResultEntry(const std::shared_ptr<CFileInfo>& file,
                               const std::shared_ptr<CFileInfoList>& ownList,
                               const CPropertyDataBase& settings, PageResultKind kind, bool firstCompleted,
                               WAllocator& allocator, const RunEnd& end = RunEnd());

// One walked file of the completed-files list.
WValue PageDownloadCompletedEntry(const std::shared_ptr<CFileInfo>& file,
                                  const std::shared_ptr<CFileInfoList>& ownList,
                                  const CPropertyDataBase& settings, WAllocator& allocator);
