#pragma once

// The result a page job keeps for each end of its run, in both programs:
// the text {"files": [...]}, one entry a file of the job.

#include "common/json/JsonValue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class CFileInfo;
class CFileInfoList;
class CPropertyDataBase;

// One end's result, kept as its "files" array as written: the result text
// is {"files":<files>}, and the state replies show the files as they are
// instead of reading a large text back at every poll.
struct PageResult {
    std::wstring files = L"[]";
    std::wstring Text() const { return L"{\"files\":" + files + L"}"; }
};

using PageFileVisitor = std::function<void(const std::shared_ptr<CFileInfo>&)>;
// Walks the job's files (stored rows, else its list) with the visitor.
using PageFileWalk = std::function<void(const PageFileVisitor&)>;
// The entry of one file; firstCompleted tells a file completed in this run.
using PageFileEntry = std::function<WValue(const std::shared_ptr<CFileInfo>&, bool firstCompleted, WAllocator&)>;

// At a pause no file counts as completed in this run. Otherwise a completed
// file's mark of this run is read, cleared on the record when
// clearFirstCompleted, and handed to storeCleared (when given) to clear
// its stored row as well.
PageResult PageEndResult(const PageFileWalk& walk, bool pause, bool clearFirstCompleted,
                         const PageFileVisitor& storeCleared, const PageFileEntry& entry);

// The end result of a page upload; storeCleared clears the rows' marks of
// this run. Transfer times are in timeUnit microseconds.
PageResult PageUploadEndResult(const PageFileWalk& walk, const std::shared_ptr<CFileInfoList>& list,
                               const std::map<std::wstring, std::wstring>& settingsPostData,
                               const std::string& transferId, bool pause, bool clearFirstCompleted,
                               bool storeCleared, std::int64_t timeUnit);
// The end result of a page download.
PageResult PageDownloadEndResult(const PageFileWalk& walk, const std::shared_ptr<CFileInfoList>& list,
                                 const CPropertyDataBase& settings, const std::string& transferId, bool pause,
                                 bool clearFirstCompleted, bool storeCleared);
