#include "agent/httpkit/TolvParser.h"

#include "agent/httpkit/HttpKit.h"

#include "common/log/TolvLog.h"
#include "common/text/LogExcerpt.h"
#include "common/text/Utf8Text.h"
#include "common/util/Utility.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kQueryBufferSize = 12288;
// Held body bytes above which a request takes the share of its whole body.
constexpr std::uint64_t kWholeShareFrom = 1024 * 1024;
// A field table entry besides its name: the tree node, the name's string
// and the value's place.
constexpr std::uint64_t kFieldEntryBytes = 128;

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

// A URL-encoded form's name or value: "%" and two hexadecimal digits become
// that byte, "+" a blank.
std::string FormDecoded(std::string_view raw)
{
    std::string decoded(raw.size() + 1, '\0');
    const int length = mg_url_decode(raw.data(), static_cast<int>(raw.size()), &decoded[0],
                                     static_cast<int>(decoded.size()), 1);
    decoded.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return decoded;
}

// The value of a URL-encoded form as it decodes (see FormDecoded), checked
// without making it; its decoded length.
bool IsCleanFormValue(std::string_view raw, std::uint64_t& decodedLength)
{
    const auto hex = [raw](std::size_t at) { return HexValue(static_cast<unsigned char>(raw[at])); };
    CUtf8Check check;
    decodedLength = 0;
    for (std::size_t at = 0; at < raw.size(); ++at, ++decodedLength) {
        int byte = static_cast<unsigned char>(raw[at]);
        if (byte == '%' && at + 2 < raw.size() && hex(at + 1) >= 0 && hex(at + 2) >= 0) {
            byte = hex(at + 1) * 16 + hex(at + 2);
            at += 2;
        } else if (byte == '+') {
            byte = ' ';
        }
        if (!check.Take(static_cast<unsigned char>(byte)))
            return false;
    }
    return check.Clean();
}

void LogNotText(const char* what, std::string_view name)
{
    LogErrorLine(std::string("local request refused: ") + what + " \"" + LogExcerpt(name) +
                 "\" is not UTF-8 text without NUL");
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
        return ParseQuery(info->queryString);
    return true;
}

bool CTolvParser::ParsePost(mg_connection* connection)
{
    const char* lengthText = mg_get_header(connection, "Content-Length");
    if (lengthText == nullptr)
        return true;
    std::uint64_t length = 0;
    if (!ParseContentLength(lengthText, length)) {
        LogErrorLine(std::string("local request refused: Content-Length \"") + LogExcerpt(lengthText) +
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
    return !m_formDataRead || TakeFormFields();
}

bool CTolvParser::ParseQuery(const std::string& query)
{
    std::vector<char> decoded(kQueryBufferSize);
    const int length =
        mg_url_decode(query.data(), static_cast<int>(query.size()), decoded.data(), kQueryBufferSize, 0);
    // What does not fit is left out; what is kept is taken whole.
    const std::string text(decoded.data(),
                           length < 0 ? kQueryBufferSize - 1 : static_cast<std::size_t>(length));
    if (!IsCleanUtf8(text)) {
        LogNotText("query", text);
        return false;
    }
    std::string::size_type start = 0;
    while (start <= text.size()) {
        std::string::size_type amp = text.find('&', start);
        const std::string piece =
            text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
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
    return true;
}

bool CTolvParser::TakeFormFields()
{
    std::lock_guard<std::mutex> lock(m_postMutex);
    m_formData = m_post.KeepPending();
    const std::string_view form = m_post.Kept(m_formData);
    std::size_t start = 0;
    while (start <= form.size()) {
        const std::size_t amp = form.find('&', start);
        const std::string_view piece = form.substr(start, amp == std::string_view::npos ? amp : amp - start);
        if (!piece.empty()) {
            const std::size_t equals = piece.find('=');
            Field field{{m_formData.offset + start, 0}, true};
            if (equals != std::string_view::npos) {
                field.span.offset += equals + 1;
                field.span.length = piece.size() - equals - 1;
            }
            if (!TakeField(FormDecoded(piece.substr(0, equals)), field))
                return false;
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return true;
}

bool CTolvParser::TakeField(std::string_view name, const Field& field)
{
    std::wstring wideName;
    if (!CleanUtf8ToWide(name, wideName)) {
        LogNotText("field name", name);
        return false;
    }
    const std::string_view value = m_post.Kept(field.span);
    std::uint64_t valueLength = value.size();
    if (field.formEncoded ? !IsCleanFormValue(value, valueLength) : !IsCleanUtf8(value)) {
        LogNotText("field", name);
        return false;
    }
    const std::uint64_t wide = sizeof(wchar_t);
    if (!m_bodyMemory.Add(kFieldEntryBytes + wide * name.size() +
                          WideCopiesOf(wideName) * wide * valueLength))
        return false;
    m_fields[wideName] = field;
    return true;
}

std::uint64_t CTolvParser::WideCopiesOf(const std::wstring&) const
{
    // Any field may be read: copied once as wide text, and once more by
    // what it is handed to.
    return 2;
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
    if (!m_bodyMemory.CoverHeld(share))
        return false;
    if (!m_post.PushData(data, count)) {
        LogErrorLine("local request refused: no memory for its body");
        return false;
    }
    return true;
}

bool CTolvParser::ChargeBodyMemory(std::uint64_t bytes)
{
    return m_bodyMemory.Add(bytes);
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
        CUnperfectedPost::Span name;
        Field field;
        if (!m_post.CreatePostData(name, field.span, m_boundary))
            break;
        if (!TakeField(m_post.Kept(name), field))
            return false;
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
    const std::string_view bytes = m_post.Kept(found->second.span);
    // The table holds only clean text.
    std::wstring value;
    CleanUtf8ToWide(found->second.formEncoded ? std::string_view(FormDecoded(bytes)) : bytes, value);
    return value;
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
    return m_formDataRead ? m_post.Kept(m_formData) : std::string_view();
}
