#include "agent/httpkit/TolvParser.h"

#include "agent/httpkit/HttpKit.h"

#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kQueryBufferSize = 12288;
// Held body bytes above which a request takes the share of its whole body.
constexpr std::uint64_t kWholeShareFrom = 1024 * 1024;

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

void LogBudgetRefusal()
{
    LogErrorLine("local request refused: the request bodies held in memory would pass their bound of " +
                 std::to_string(CBodyMemoryBudget::DEFAULT_BOUND >> 20) + " MiB");
}

} // namespace

CTolvParser::~CTolvParser()
{
    std::lock_guard<std::mutex> lock(m_postMutex);
    m_post.Release();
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
        LogErrorLine(std::string("local request refused: Content-Length \"") + lengthText +
                     "\" is not a number");
        return false;
    }
    if (std::shared_ptr<CBodyMemoryBudget> budget = connection->BodyBudget())
        m_bodyMemory.Use(budget);
    std::vector<char> chunk(static_cast<std::size_t>(std::min(length, CHUNK_SIZE)));
    std::uint64_t asked = 0;
    while (asked < length) {
        const std::uint64_t size = std::min(length - asked, CHUNK_SIZE);
        const int received = mg_read(connection, chunk.data(), static_cast<std::size_t>(size));
        if (received <= 0)
            return false;
        m_unreadBodyBytes = length - asked - static_cast<std::uint64_t>(received);
        if (!Parsing(chunk.data(), static_cast<std::uint64_t>(received))) {
            if (m_isMultipart || !AppendRaw(chunk.data(), static_cast<std::uint64_t>(received)))
                return false;
        }
        // Less than asked: the connection ended inside the body.
        if (static_cast<std::uint64_t>(received) < size)
            return false;
        asked += size;
    }
    m_formDataRead = !m_isMultipart;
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
    const std::uint64_t held = m_post.GetHeldSize() + count;
    if (held > MAX_HELD_BODY_BYTES) {
        LogErrorLine("local request refused: body larger than the parser keeps");
        return false;
    }
    // A body held beyond its first chunks takes its share for the rest of
    // it at once: of many large bodies at a time, those that fit are served
    // whole and the others refused early, rather than all cut off half-way.
    const std::uint64_t share =
        held <= kWholeShareFrom ? held : std::min(MAX_HELD_BODY_BYTES, held + m_unreadBodyBytes);
    if (!m_bodyMemory.Cover(share)) {
        LogBudgetRefusal();
        return false;
    }
    if (!m_post.PushData(data, count)) {
        LogErrorLine("local request refused: no memory for its body");
        return false;
    }
    return true;
}

bool CTolvParser::CoverWorkingCopies(std::uint64_t factor)
{
    std::lock_guard<std::mutex> lock(m_postMutex);
    const std::uint64_t held = m_post.GetHeldSize();
    if (held <= kWholeShareFrom || m_bodyMemory.Cover(held * (1 + factor)))
        return true;
    LogBudgetRefusal();
    return false;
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
        CUnperfectedPost::Span value;
        if (!m_post.CreatePostData(name, value, m_boundary))
            break;
        m_fields[name] = value;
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
    auto found = m_fields.find(name);
    if (found == m_fields.end())
        return std::wstring();
    std::string_view value = m_post.Kept(found->second);
    return Utf8ToWide(std::string(value.substr(0, value.find('\0'))));
}

bool CTolvParser::HasField(const std::wstring& name) const
{
    return m_fields.count(name) != 0;
}

std::string CTolvParser::GetQuery(const std::string& name) const
{
    auto found = m_queries.find(name);
    return found == m_queries.end() ? std::string() : found->second;
}

std::string_view CTolvParser::GetFormData() const
{
    const char* held = m_formDataRead ? m_post.GetData() : nullptr;
    return held == nullptr ? std::string_view() : std::string_view(held, static_cast<std::size_t>(m_post.GetWrittenSize()));
}
