#pragma once

// What the upload jobs of both programs write about their file records: the
// entries of the result report, the completed-files list and the relay file
// list, and the relay notices posted to a request's file-list URL.

#include "common/json/JsonValue.h"
#include "engine/jobreport/CommandJobDocuments.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CFileInfo;
class CPropertyDataBase;
class CResponseData;

// The encrypted size of an encrypted record; 0 for any other.
std::uint64_t EncryptFileSizeOf(const std::shared_ptr<CFileInfo>& file);

// "fullPath", "fileName", "serverFileName", "fileSize", "subFolder",
// "fileId", "isFolder": the members a file has in the completed-files list
// and the relay file list alike, in their order.
void AppendListedUploadFile(ObjectBuilder& entry, const std::shared_ptr<CFileInfo>& file);

// The head of a completed-files list entry: the listed members, "fileState"
// (with "pass") and, when encrypted, "encryptFileSize".
void AppendCompletedUploadFileHead(ObjectBuilder& entry, const std::shared_ptr<CFileInfo>& file);

// A result report's file entry ("rowID" .. "serverFileName", then
// "encryptFileSize" when encrypted, then a failed file's "errorCode",
// "errorMessage" and "errorTitle", from the job's own record of it when its
// list holds one) and its virtual file entry. A file's end is that of the
// record that has one (the job's own when the stored row has none); a file
// without an end of its own reads as the run's end makes it.
WValue UploadResultFileEntry(const std::shared_ptr<CFileInfo>& file,
                             const std::shared_ptr<CFileInfoList>& ownList, WAllocator& allocator,
                             const RunEnd& end = RunEnd());
WValue VirtualFileResultEntry(const std::shared_ptr<CFileInfo>& file, WAllocator& allocator);

// {"transferId","targetDeviceId"}, compact.
std::wstring RelayStartNoticeText(const std::string& transferId, const std::wstring& targetDeviceId);

// The local time as "YYYY-Mon-DD HH:MM:SS", with ".ffffff" only when the
// microseconds are not all zero: the form a pending relay notice keeps.
std::string RelayNoticeTimeText(const boost::posix_time::ptime& time);

// Posts document as the multipart field "_param" to url, up to five attempts
// one after the other, until one is answered 2xx. beforeAttempt runs before
// each attempt, failed after each failed one (the transport code and the
// reply). True when one was delivered.
bool SendRelayNotice(const CPropertyDataBase& settings, const std::wstring& url, const std::wstring& document,
                     const std::function<void()>& beforeAttempt,
                     const std::function<void(int curlCode, const CResponseData& response)>& failed);

// The error-log line of a relay notice attempt that failed, without a line
// end: step, the library's text of a failed exchange and " Failed" after a
// tab; else step, the HTTP status, a line break, the reply body and
// " Failed".
std::wstring RelayFailureLine(const std::wstring& step, int curlCode, const CResponseData& response);
