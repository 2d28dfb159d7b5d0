#pragma once

// A file a request names that cannot be sent as named (gone, not readable
// for the user who asked, nowhere to send it, still being written by a
// download) still gets a record in the job's list, refused from the start:
// the engine passes it over as a failed file without a request of it, the
// other files are still sent, the job ends in error, and the page and the
// reports name the file with its status and message.

#include <cstdint>
#include <memory>
#include <string>

class CFileInfoList;
class CUploadFileInfo;

struct RefusedSource {
    std::int32_t status;
    std::wstring message;
};

// A local file that cannot be read as named: 20001.
RefusedSource FileAccessRefusal();
// No server to send the file to: the request's own error.
RefusedSource NoServerRefusal();

// Whether a download of this process still writes the file at path: its
// partial file, or the final name its empty file holds until the download
// puts the file in place.
bool IsBeingDownloaded(const std::wstring& path);

// The refused path's record, without its id.
std::shared_ptr<CUploadFileInfo> MakeRefusedUploadRecord(const std::wstring& url, const std::wstring& path,
                                                         const RefusedSource& why, const std::string& rowId,
                                                         const std::string& boxId);
// Puts the refused path's record into list, with the list's next id (its
// limits and load callback apply as for any record); false when the list
// took none.
bool ListRefusedUploadSource(CFileInfoList& list, const std::wstring& url, const std::wstring& path,
                             const RefusedSource& why, const std::string& rowId, const std::string& boxId);
