#pragma once

// What the requests to the customer's document-management (ECM) server
// share: POST requests whose fields go as a form, answered by one JSON
// object whose "status" is "SUCCESS" when the request succeeded. The
// listings use a plain client that looks only at the body; the folder
// registration, the authority setting and the document upload use the
// sender threads' client set-up, need a 2xx status and follow redirects by
// the one rule of the senders.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json/JsonValue.h"

class CPropertyDataBase;
class CResponseData;
class CTolvCURL;
class CTransferManagerBaseThread;

namespace kelda_ecm {

using Fields = std::vector<std::pair<std::wstring, std::wstring>>;

// The folder list and file page requests: a new multipart client, the
// settings' custom headers, the reply read as UTF-8 whatever its HTTP
// status. The reply body, or empty when the exchange failed.
std::wstring ListingRequest(const CPropertyDataBase& settings, const std::wstring& url, const Fields& fields);

// The reply body as a JSON object; false for an empty body, text that is no
// JSON, or JSON that is no object.
bool ReadReply(const std::wstring& body, WDocument& document);
// "status" of the object is exactly "SUCCESS".
bool IsSuccess(const WValue& object);

// The download URL of an original file: the first "/files/" becomes
// "/orgfiles/", then a trailing user name and one "/" before it are cut.
std::wstring OriginDownloadUrl(const std::wstring& url, const std::wstring& user);

// A save path as a folder name: one trailing blank removed, every " /"
// turned into "/".
std::wstring CleanPath(const std::wstring& path);

// ---- the upload side ----

// A client for the job's folder requests: the settings' identity, time-outs
// and proxy, the job's proxy list.
std::unique_ptr<CTolvCURL> NewUploadSideClient(const CTransferManagerBaseThread& job, bool multipart);
// Set-up before each attempt: the senders' standard request (no overall
// time-out, low-speed abort, rate cap, identity headers, cookie, "Accept",
// "Cache-Control", custom headers), bound to localAddress when given; a JSON
// body announces itself.
void PrepareUploadSide(CTolvCURL& curl, const CPropertyDataBase& settings, const std::wstring& url,
                       const std::wstring& portOverride, const std::wstring& localAddress, bool jsonBody);
// The location the last reply named, when the rule lets it be followed
// after `followed` redirects; else empty.
std::wstring RedirectTarget(const CTolvCURL& curl, const std::wstring& current, int followed);
// The HTTP-log record of one exchange, titled.
void LogExchange(CTransferManagerBaseThread& job, const std::wstring& title, const CTolvCURL& curl,
                 const CResponseData& reply);
// The folder on the server: the root path (one trailing "/" dropped), the
// sub folder, then each part, joined by "/", every "\" as "/".
std::wstring ServerPath(const CPropertyDataBase& settings, const std::wstring& folderName,
                        const std::wstring& name = std::wstring());
// "data"."folderId" of a "SUCCESS" reply as text; empty otherwise.
std::string ConfirmedFolderId(const WValue& reply);
// A "SUCCESS" reply whose "data"."document", when an array, names a first
// document with a "docId".
bool ConfirmsDocument(const WValue& reply);
// The authority setting's JSON body ({"actType","folderId","userId"}).
std::string AuthSettingBody(const std::string& actType, const std::string& folderId, const std::string& user);

} // namespace kelda_ecm
