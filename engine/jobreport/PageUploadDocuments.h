#pragma once

// What the page upload jobs tell the page about their files: the entry of
// one file in the result text of an end state and in the "files" of a
// transferring job's state answer, and the smoothed speed of the answer.

#include "common/json/JsonValue.h"
#include "engine/job/RunEnd.h"
#include "engine/job/TransferState.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CFileInfo;
class CFileInfoList;
class CTransferFileInfo;

enum class ePageUploadEntry {
    End,          // Complete, Cancel, Error: with "firstTransferCompleted"
    Pause,        // a started file is "pause"; no "firstTransferCompleted"
    Transferring, // the state answer's short form; a started file is "transferring"
};

// One file's entry. End and Pause entries carry "transferType", "mode",
// "basePath", "filePath", "printFileName", "fileExt" and, when the path can
// be read, "modificationTime"; a failed file's error texts, post data,
// custom values and encrypted size come from the job's own record of it
// (ownList, by unique id) when there is one, as does the end of a file
// whose stored row has none. An End entry of a file without an end of its
// own reads as the run's end makes it (a failed run's texts its error
// texts). Transfer times are the record's microseconds divided by
// timeDivisor. Post data pairs (settings', then the file's, then its custom
// values) follow as they come, repeats included.
WValue PageUploadFileEntry(const std::shared_ptr<CFileInfo>& file,
                           const std::shared_ptr<CFileInfoList>& ownList,
                           const std::map<std::wstring, std::wstring>& settingsPostData,
                           ePageUploadEntry kind, bool firstCompleted, std::int64_t timeDivisor,
                           WAllocator& allocator, const RunEnd& end = RunEnd());

// The speed a smooth graph shows after lastShown: a sudden drop (below 90 %
// of it) is shown as a 2 % decline per poll; smaller drops and every rise
// as measured. For the page jobs of both programs.
std::uint64_t SmoothGraphSpeed(std::uint64_t lastShown, std::uint64_t measured);

// The status id a page job shows for an engine status ("encrypt",
// "decrypt", "transferring", "workingServer", "transferCompleted"); null for
// a status the page is not told of. For the page jobs of both programs.
const wchar_t* PageStatusIdText(eTRANSFER_STATUS_ID id);

// A file's "fileState" in the page jobs' entries, first match: complete,
// cancel, error, pass; then startedWord for a started file (none when
// empty); else wait. For the page jobs of both directions.
std::wstring PageFileStateWord(const std::shared_ptr<CTransferFileInfo>& file, const wchar_t* startedWord);
