#pragma once

// Whole HTTP/1.1 requests that carry a form, as a page or a peer sends them
// to the agent's local server: the same fields as a multipart body or as a
// URL-encoded body, the connection closed after the answer.

#include "tests/support/PercentEncoding.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tolv::test {

using FormFieldList = std::vector<std::pair<std::string, std::string>>;

std::string MultipartFormRequest(const std::string& target, const FormFieldList& fields);
std::string UrlEncodedFormRequest(const std::string& target, const FormFieldList& fields);
// "[0,0,...]" of about that many bytes: a JSON document of many values.
std::string ZeroArrayText(std::size_t bytes);
// The first line of an answer, without its line end.
std::string AnswerStatusLine(const std::string& answer);
// A request of that method and target whose body is given as it is.
std::string RequestWithBody(const std::string& method, const std::string& target,
                            const std::string& contentType, const std::string& body);

} // namespace tolv::test
