#include "tests/agent/support/FormRequests.h"

#include <cctype>

namespace tolv::test {

std::string ZeroArrayText(std::size_t bytes)
{
    std::string array = "[0";
    array.reserve(bytes + 2);
    while (array.size() < bytes)
        array += ",0";
    return array + "]";
}

std::string AnswerStatusLine(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

std::string RequestWithBody(const std::string& method, const std::string& target,
                            const std::string& contentType, const std::string& body)
{
    return method + " " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string MultipartFormRequest(const std::string& target, const FormFieldList& fields)
{
    std::string body;
    for (const auto& field : fields)
        body += "--b0\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n" +
                field.second + "\r\n";
    return RequestWithBody("POST", target, "multipart/form-data; boundary=b0", body + "--b0--\r\n");
}

std::string UrlEncodedFormRequest(const std::string& target, const FormFieldList& fields)
{
    std::string body;
    for (const auto& field : fields)
        body += (body.empty() ? "" : "&") + FormPercentEncoded(field.first) + "=" +
                FormPercentEncoded(field.second);
    return RequestWithBody("POST", target, "application/x-www-form-urlencoded", body);
}

} // namespace tolv::test
