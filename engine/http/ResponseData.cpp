/*
 * Collects one HTTP reply piece by piece as libcurl delivers it and gives it back as status,
 * headers, masked log text and body. The call-backs reach the record through their user pointer:
 * WriteHeader cuts a line into a status or a header, while WriteResponseData and
 * WriteFullDownloaded fill the text body or the byte buffer. The body is kept as received;
 * decryption and charset conversion happen anew on each GetResponseData call. Both body call-backs
 * share the overlong flag, and once it is set they refuse further data.
 */
#include "engine/http/ResponseData.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwctype>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/locale/encoding.hpp>

#include "common/crypto/Encryption.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"

const wchar_t* const CResponseData::LOG_MASK = L"********";

namespace {

CResponseData& RecordOf(void* record)
{
    return *static_cast<CResponseData*>(record);
}

// The text up to its first NUL, from the charset to wide text; bytes that do
// not belong to the charset are skipped. An unknown charset is read as UTF-8.
std::wstring ToWide(const std::string& bytes, const std::string& charset)
{
    const std::string text(bytes.c_str());
    if (charset.empty() || boost::iequals(charset, "UTF-8") || boost::iequals(charset, "UTF8"))
        return Utf8ToWide(text);
    try {
        return Utf8ToWide(boost::locale::conv::to_utf<char>(text, charset, boost::locale::conv::skip));
    } catch (const std::exception&) {
        LogErrorLine("CResponseData\tunknown charset " + charset + ", read as UTF-8");
        return Utf8ToWide(text);
    }
}

} // namespace

// A key or IV that is given must point to at least AES_KEY_LENGTH or AES_IV_LENGTH bytes, as the
// copy has no length to check.
CResponseData::CResponseData(const std::string& charset, bool crypt, const unsigned char* key,
                             const unsigned char* iv)
    : m_charset(charset), m_crypt(crypt)
{
    if (key != nullptr)
        std::copy(key, key + AES_KEY_LENGTH, m_key.begin());
    if (iv != nullptr)
        std::copy(iv, iv + AES_IV_LENGTH, m_iv.begin());
}

// The private key is copied once into shared, constant storage: the caller's key may go away, and
// copies of the record point to the same one.
CResponseData::CResponseData(const std::string& charset, bool crypt, bool rsa,
                             const CryptoPP::InvertibleRSAFunction& privateKey)
    : m_charset(charset), m_crypt(crypt), m_rsa(rsa),
      m_privateKey(std::make_shared<const CryptoPP::InvertibleRSAFunction>(privateKey))
{
}

CResponseData::CResponseData(const CResponseData& other)
{
    CopyFrom(other);
}

CResponseData& CResponseData::operator=(const CResponseData& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CResponseData::~CResponseData()
{
    m_key.fill(0);
    m_iv.fill(0);
}

// Serves both the copy constructor and the assignment, so a new member must be added here or
// copies lose it. The byte buffer is copied as a pointer: bytes added through one record change
// the vector the other sees, while each keeps its own written size.
void CResponseData::CopyFrom(const CResponseData& other)
{
    m_buffer = other.m_buffer;
    m_writtenSize = other.m_writtenSize;
    m_headers = other.m_headers;
    m_status = other.m_status;
    m_hasStatus = other.m_hasStatus;
    m_responseMessage = other.m_responseMessage;
    m_body = other.m_body;
    m_charset = other.m_charset;
    m_crypt = other.m_crypt;
    m_rsa = other.m_rsa;
    m_privateKey = other.m_privateKey;
    m_iv = other.m_iv;
    m_key = other.m_key;
    m_decryptFailed = other.m_decryptFailed;
    m_overlong = other.m_overlong;
}

// The map's keys are case-sensitive, so a find by key could miss "retry-after"; hence the walk
// through the headers.
std::wstring CResponseData::GetHeader(const std::wstring& name) const
{
    for (const auto& header : m_headers)
        if (boost::iequals(header.first, name))
            return header.second;
    return std::wstring();
}

std::int64_t CResponseData::RetryAfterSeconds() const
{
    constexpr std::uint64_t kYear = 366ull * 24 * 3600;
    std::wstring text = GetHeader(L"Retry-After");
    boost::algorithm::trim(text);
    // Nineteen digits fit an unsigned 64-bit number, so stoull cannot overflow; "120" gives 120,
    // and anything above 366 days is cut to 31622400.
    if (!text.empty() && text.size() <= 19 &&
        std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return static_cast<std::int64_t>(std::min<std::uint64_t>(std::stoull(text), kYear));
    const std::string date = WideToUtf8(text);
    char weekday[4] = {};
    char month[4] = {};
    std::tm parts{};
    int used = 0;
    // %n does not count among the seven fields and is reached only after "GMT" has matched;
    // otherwise used stays 0 and the length test fails. Text after "GMT" fails it too.
    if (std::sscanf(date.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", weekday, &parts.tm_mday,
                    month, &parts.tm_year, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &used) != 7 ||
        static_cast<std::size_t>(used) != date.size())
        return -1;
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    parts.tm_mon = -1;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(month, kMonths[i]) == 0)
            parts.tm_mon = i;
    if (parts.tm_mon < 0)
        return -1;
    // tm_year counts from 1900, so 2030 becomes 130; timegm reads the parts as UTC, where mktime
    // would apply the local time zone.
    parts.tm_year -= 1900;
    const std::time_t when = ::timegm(&parts);
    const std::time_t now = std::time(nullptr);
    return when > now ? static_cast<std::int64_t>(when - now) : 0;
}

void CResponseData::SetHeader(const std::wstring& name, const std::wstring& value)
{
    m_headers[name] = value;
}

// The log text and the body are left alone, so the log keeps the lines of earlier replies in the
// exchange. The status is cleared first because SetStatusCode leaves the old one standing when the
// text is not a number.
void CResponseData::StartReply(const std::wstring& statusText)
{
    m_headers.clear();
    m_status = 0;
    m_hasStatus = false;
    SetStatusCode(statusText);
}

void CResponseData::SetStatusCode(const std::wstring& text)
{
    if (text.empty())
        return;
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        // stoll skips leading white space and stops at the first character that is not a digit:
        // comparing used rejects "200x" (3 of 4 characters), and the iswspace test rejects " 200".
        if (used != text.size() || value < INT32_MIN || value > INT32_MAX || std::iswspace(text[0]))
            return;
        m_status = static_cast<std::int32_t>(value);
        m_hasStatus = true;
    } catch (const std::exception&) {
        // Not a number: the status stays unknown, as for a missing status line.
    }
}

std::wstring CResponseData::GetResponseMessage() const
{
    std::wstring masked;
    std::wstring::size_type start = 0;
    while (start < m_responseMessage.size()) {
        std::wstring::size_type end = m_responseMessage.find(L'\n', start);
        end = end == std::wstring::npos ? m_responseMessage.size() : end + 1;
        std::wstring line = m_responseMessage.substr(start, end - start);
        // 11 is the length of the name with its colon. "Set-Cookie: id=1" becomes "Set-Cookie:
        // ********", with the line end it came with put back.
        if (boost::istarts_with(line, L"Set-Cookie:")) {
            std::wstring lineEnd = boost::ends_with(line, L"\r\n") ? L"\r\n"
                                   : boost::ends_with(line, L"\n") ? L"\n"
                                                                   : L"";
            line = line.substr(0, 11) + L" " + LOG_MASK + lineEnd;
        }
        masked += line;
        start = end;
    }
    return masked;
}

std::wstring CResponseData::GetResponseData() const
{
    // The flag speaks of the latest call, so IsDecryptFailed has to be asked after this method.
    m_decryptFailed = false;
    if (!m_crypt)
        return ToWide(m_body, m_charset);
    std::string plain = Decrypt(m_body);
    if (m_decryptFailed) {
        LogErrorLine("CResponseData\tthe encrypted reply did not decrypt");
        return std::wstring();
    }
    return ToWide(plain, m_charset);
}

std::string CResponseData::Decrypt(const std::string& text) const
{
    bool failed = false;
    std::string plain;
    if (m_rsa) {
        if (!m_privateKey) {
            m_decryptFailed = true;
            return std::string();
        }
        CEncryption encryption;
        plain =
            encryption.RSAStringDecrypt(encryption.StringDecryptBase64(text), *m_privateKey, false, failed);
    } else {
        CEncryption encryption(m_key.data(), m_iv.data());
        plain = encryption.AESStringDecrypt(text, CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING, failed);
    }
    m_decryptFailed = failed;
    return plain;
}

void CResponseData::CreateData(std::uint64_t size)
{
    m_buffer = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(size));
}

// Writes only into the space CreateData made, and takes a piece whole or not at all: with 8 of 10
// bytes written, 3 more are refused. A refusal here does not set the overlong flag.
bool CResponseData::AddData(const unsigned char* data, std::uint64_t count)
{
    if (!m_buffer || m_writtenSize + count > m_buffer->size())
        return false;
    std::memcpy(m_buffer->data() + m_writtenSize, data, static_cast<std::size_t>(count));
    m_writtenSize += count;
    return true;
}

bool CResponseData::AddResponseData(const char* data, std::size_t count)
{
    // The body never passes MOST_HELD_BYTES, so the subtraction cannot wrap. Once a piece is
    // refused, later ones are too, even if they would fit; otherwise the body would have a gap.
    if (m_overlong || count > MOST_HELD_BYTES - m_body.size()) {
        m_overlong = true;
        return false;
    }
    m_body.append(data, count);
    return true;
}

bool CResponseData::AddChunkedData(const unsigned char* data, std::uint64_t count)
{
    if (m_overlong || m_writtenSize > MOST_HELD_BYTES || count > MOST_HELD_BYTES - m_writtenSize) {
        m_overlong = true;
        return false;
    }
    if (!m_buffer)
        m_buffer = std::make_shared<std::vector<unsigned char>>();
    // Brings the buffer's end to the write position, so the new bytes land right after those
    // counted: after CreateData(10) and 4 bytes written, a piece of 3 leaves a buffer of 7.
    m_buffer->resize(static_cast<std::size_t>(m_writtenSize));
    m_buffer->insert(m_buffer->end(), data, data + count);
    m_writtenSize += count;
    return true;
}

// A return that differs from the byte count makes libcurl end the transfer with a write error.
std::size_t WriteResponseData(char* data, std::size_t size, std::size_t count, void* record)
{
    return RecordOf(record).AddResponseData(data, size * count) ? size * count : 0;
}

std::size_t WriteHeader(char* data, std::size_t size, std::size_t count, void* record)
{
    CResponseData& response = RecordOf(record);
    const std::wstring line = Utf8ToWide(std::string(data, size * count));
    response.AddResponseMessage(line);
    if (boost::starts_with(line, L"HTTP/")) {
        // Every status line starts a new reply (an interim 1xx, a proxy's
        // CONNECT answer): the last one is the server's, and the headers
        // that count are the ones after it.
        std::wstring content = line;
        while (!content.empty() && (content.back() == L'\n' || content.back() == L'\r'))
            content.pop_back();
        // "HTTP/1.1 200 OK" has its first space at 8, the code starts at 9 and the next space is
        // at 12, which cuts out "200". A line without a code passes on empty text, and the status
        // stays unknown.
        const std::wstring::size_type space = content.find(L' ');
        std::wstring code;
        if (space != std::wstring::npos) {
            const std::wstring::size_type start = content.find_first_not_of(L' ', space);
            const std::wstring::size_type end = content.find(L' ', start);
            if (start != std::wstring::npos)
                code = content.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        }
        response.StartReply(code);
        return size * count;
    }
    // Cut from the line itself: a header line is read once per reply of
    // every request.
    const std::wstring::size_type colon = line.find(L':');
    std::wstring name = colon != std::wstring::npos ? line.substr(0, colon) : line;
    std::wstring value;
    if (colon != std::wstring::npos) {
        // One space after the colon is dropped, so "Retry-After: 120" stores "120"; further blanks
        // stay in the value, and RetryAfterSeconds trims them.
        const bool space = colon + 1 < line.size() && line[colon + 1] == L' ';
        value.assign(line, space ? colon + 2 : colon + 1, std::wstring::npos);
    } else {
        value = line;
    }
    if (boost::ends_with(value, L"\r\n"))
        value.erase(value.size() - 2);
    response.SetHeader(name, value);
    return size * count;
}

std::size_t WriteFullDownloaded(char* data, std::size_t size, std::size_t count, void* record)
{
    // The buffer grows by what arrives: an announced length is never trusted
    // for an allocation, and a short or long body shows in GetLength.
    return RecordOf(record).AddChunkedData(reinterpret_cast<const unsigned char*>(data), size * count)
               ? size * count
               : 0;
}

// A new call-back that keeps the body in the record has to be added to this comparison.
bool HoldsBodyInMemory(curl_write_callback function)
{
    return function == &WriteResponseData || function == &WriteFullDownloaded;
}
