#pragma once

// A file a request names that cannot be transferred as named (an upload's
// source gone, not readable for the user who asked, nowhere to send it or
// still written by a download; a download's name that leaves its folder)
// still gets a record in the job's list, refused from the start
// (CTransferFileInfo::GetRefusedStatus): the engine passes it over as a
// failed file without a request of it, the other files still go, the job
// ends in error, and the page and the reports name the file with its status
// and message.

#include <cstdint>
#include <memory>
#include <string>

class CFileInfoList;
class CUploadFileInfo;

struct RefusedSource {
    std::int32_t status;
    std::wstring message;
};

// A local file that cannot be read or made as named: FileAccessCode::Open.
RefusedSource FileAccessRefusal();
// No server to send the file to: the request's own error.
RefusedSource NoServerRefusal();
// A download's name (or folder) that leaves the download folder: FileAccessCode::Open.
RefusedSource UnsafeNameRefusal();

// The refused upload source's record, without its id.
std::shared_ptr<CUploadFileInfo> MakeRefusedUploadRecord(const std::wstring& url, const std::wstring& path,
                                                         const RefusedSource& why, const std::string& rowId,
                                                         const std::string& boxId);
// The refused record put into list, with the list's next id (its limits and
// load callback apply as for any record); false when the list took none.
// The download's names are kept as the request gave them, for the page to
// see: nothing is ever made of them.
bool ListRefusedUploadSource(CFileInfoList& list, const std::wstring& url, const std::wstring& path,
                             const RefusedSource& why, const std::string& rowId, const std::string& boxId);
bool ListRefusedDownloadEntry(CFileInfoList& list, const std::wstring& url, const std::wstring& name,
                              const RefusedSource& why, const std::string& rowId, const std::string& boxId);
