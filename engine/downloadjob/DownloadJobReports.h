#pragma once

// The reports that download jobs of both programs build from their file
// records: the walk over a job's files (its stored rows in pages of 1000,
// else the records of a list), the transfer result query that callback
// reports post, and the completed-files list the engine sends with its
// final request. Nothing here changes a record or a store.

#include "common/json/JsonValue.h"
#include "engine/job/RunEnd.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CFileInfo;
class CFileInfoList;
class CTransferBaseInfo;

// Where a job keeps its own stored file rows: their number, and a page of
// them (offset, count). Both answer nothing without the database.
struct StoredFileRows {
    std::function<std::int32_t()> count;
    std::function<std::vector<std::shared_ptr<CFileInfo>>(std::int32_t, std::int32_t)> page;
};

using FileVisitor = std::function<void(const std::shared_ptr<CFileInfo>&)>;

// Every file of a job: the stored rows in pages of at most 1000; a page that
// gives none is taken from the same positions of fileList; a page empty
// from both ends the walk. Without stored rows the walk counts fileList.
void WalkDownloadJobFiles(const StoredFileRows& rows, const std::shared_ptr<CFileInfoList>& fileList,
                          const FileVisitor& visit);
// The transfer's virtual-file rows, in pages of at most 1000.
void WalkVirtualFiles(const std::string& transferId, const FileVisitor& visit);

// The transfer result query of a download: the callback request body's
// members, "transferResult", "transferId", the "files" (when withFiles: one
// entry per walked file, a failed one with its error texts, then, in a
// completion report, one per virtual file) and "custom". Compact JSON. A
// file's end is that of the record that has one (the job's own when the
// stored row has none); a file without an end of its own reads as the run's
// end makes it.
std::wstring DownloadResultQuery(const CTransferBaseInfo& request, const std::wstring& resultName,
                                 const StoredFileRows& rows, const std::shared_ptr<CFileInfoList>& fileList,
                                 bool withFiles, const RunEnd& end = RunEnd());

// The completed-files list of a download: one entry per walked file of
// ownList with its names, size, folder, id and state, a failed file's error
// fields (from ownList's live record when it has one), then the settings'
// post data, the file's post data and its custom values. Compact JSON.
std::wstring CompletedDownloadFilesList(const StoredFileRows& rows,
                                        const std::shared_ptr<CFileInfoList>& ownList,
                                        const std::map<std::wstring, std::wstring>& settingsPostData);
