#include "agent/localserver/TolvParser.h"

#include "agent/httpkit/HttpKit.h"

#include "common/log/TolvLog.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kQueryBufferSize = 12288;

// Decimal digits, an optional leading "+", below 2^64.
bool ParseContentLength(const char* text, std::uint64_t& length)
{
    if (*text == '+')
        ++text;
    if (*text == '\0')
        return false;
    length = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(*text - '0');
        if (length > (UINT64_MAX - digit) / 10)
            return false;
        length = length * 10 + digit;
    }
    return true;
}

} // namespace

CTolvParser::~CTolvParser()
{
    std::lock_guard<std::mutex> lock(m_postMutex);
    m_post.Clear();
}

bool CTolvParser::Parse(mg_connection* connection)
{
    const mg_request_info* info = mg_get_request_info(connection);
    if (info == nullptr)
        return false;
    if (info->method == "POST")
        return ParsePost(connection);
    if (info->method == "GET" && info->hasQueryString)
        ParseQuery(info->queryString);
    return true;
}

bool CTolvParser::ParsePost(mg_connection* connection)
{
    const char* lengthText = mg_get_header(connection, "Content-Length");
    if (lengthText == nullptr)
        return true;
    std::uint64_t length = 0;
    if (!ParseContentLength(lengthText, length)) {
        CTolvLog().Write(LOG_LEVEL_ERROR, std::string("local request refused: Content-Length \"") + lengthText +
                                              "\" is not a number\r\n", 1);
        return false;
    }
    std::uint64_t asked = 0;
    while (asked < length) {
        const std::uint64_t size = std::min(length - asked, CHUNK_SIZE);
        std::unique_ptr<char[]> chunk(new char[size]);
        const int received = mg_read(connection, chunk.get(), static_cast<std::size_t>(size));
        if (received <= 0)
            return false;
        if (!Parsing(chunk.get(), static_cast<std::uint64_t>(received))) {
            if (m_isMultipart || !AppendRaw(chunk.get(), static_cast<std::uint64_t>(received)))
                return false;
        }
        // Less than asked: the connection ended inside the body.
        if (static_cast<std::uint64_t>(received) < size)
            return false;
        asked += size;
    }
    if (!m_isMultipart) {
        std::lock_guard<std::mutex> lock(m_postMutex);
        const char* held = m_post.GetData();
        m_formData.assign(held == nullptr ? "" : held, held == nullptr ? 0 : m_post.GetWrittenSize());
    }
    return true;
}

void CTolvParser::ParseQuery(const std::string& query)
{
    std::vector<char> decoded(kQueryBufferSize);
    mg_url_decode(query.data(), static_cast<int>(query.size()), decoded.data(), kQueryBufferSize, 0);
    const std::string text(decoded.data());
    std::string::size_type start = 0;
    while (start <= text.size()) {
        std::string::size_type amp = text.find('&', start);
        const std::string piece = text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (!piece.empty()) {
            const std::string::size_type equals = piece.find('=');
            if (equals == std::string::npos)
                m_queries[piece] = std::string();
            else
                m_queries[piece.substr(0, equals)] = piece.substr(equals + 1);
        }
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
}

bool CTolvParser::AppendRaw(const char* data, std::uint64_t count)
{
    std::lock_guard<std::mutex> lock(m_postMutex);
    if (m_post.GetWrittenSize() + count > MAX_HELD_BODY_BYTES) {
        CTolvLog().Write(LOG_LEVEL_ERROR, std::string("local request refused: body larger than the parser keeps\r\n"),
                         1);
        return false;
    }
    m_post.PushData(data, count);
    return true;
}

bool CTolvParser::Parsing(const char* data, std::uint64_t count)
{
    if (data == nullptr)
        return false;
    if (m_boundary.empty())
        m_boundary = FindBoundary(data, count);
    if (m_boundary.empty()) {
        m_isMultipart = false;
        return false;
    }
    if (!AppendRaw(data, count))
        return false;
    std::lock_guard<std::mutex> lock(m_postMutex);
    for (;;) {
        std::wstring name;
        std::wstring value;
        if (!m_post.CreatePostData(name, value, m_boundary))
            break;
        m_formFields[name] = value;
    }
    return true;
}

std::string CTolvParser::FindBoundary(const char* data, std::uint64_t count)
{
    if (data == nullptr)
        return std::string();
    for (std::uint64_t i = 0; i + 1 < count; ++i) {
        if (data[i] == '\r' && data[i + 1] == '\n')
            return std::string(data, static_cast<std::size_t>(i));
    }
    return std::string();
}

std::wstring CTolvParser::GetValue(const std::wstring& name) const
{
    auto found = m_formFields.find(name);
    return found == m_formFields.end() ? std::wstring() : found->second;
}

std::string CTolvParser::GetQuery(const std::string& name) const
{
    auto found = m_queries.find(name);
    return found == m_queries.end() ? std::string() : found->second;
}

std::string CTolvParser::GetFormData() const
{
    return m_formData;
}
