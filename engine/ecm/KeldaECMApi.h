#pragma once

// What the requests to the customer's document-management (ECM) server
// share: POST requests whose fields go as a form, answered by one JSON
// object whose "status" is "SUCCESS" when the request succeeded.

#include <string>
#include <utility>
#include <vector>

#include "common/json/JsonValue.h"

class CPropertyDataBase;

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

} // namespace kelda_ecm
