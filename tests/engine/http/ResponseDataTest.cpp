/*
 * Drives CResponseData the way a transfer would: header lines and body bytes go in through the
 * free functions WriteHeader, WriteFullDownloaded and WriteResponseData, each given the response
 * as its last argument. The getters then show what was kept: parsed headers, the status, the
 * masked message text, raw bytes or decoded text. Every case builds a fresh response, because
 * headers, status and body pile up in the object over successive calls.
 */
#include "engine/http/ResponseData.h"

#include "common/crypto/Encryption.h"

#include <gtest/gtest.h>

namespace {

// WriteHeader takes a mutable pointer, so the line is copied first. Size 1 and the line's length
// as the count follow libcurl's header callback convention.
void Header(CResponseData& response, const std::string& line)
{
    std::string copy = line;
    WriteHeader(copy.data(), 1, copy.size(), &response);
}

TEST(ResponseDataTest, HeaderLinesBecomeNamesAndValues)
{
    // One space after the colon is dropped, so two spaces leave " b". The value loses a closing CR
    // LF but keeps a bare LF. Without a colon the whole line, line end included, becomes the name,
    // and the value is the line without its CR LF.
    struct Case {
        const char* line;
        const wchar_t* name;
        const wchar_t* value;
    } cases[] = {
        {"Content-Length: 5\r\n", L"Content-Length", L"5"},
        {"X-A:b\r\n", L"X-A", L"b"},
        {"X-A:  b\r\n", L"X-A", L" b"},
        {"X-B: v\n", L"X-B", L"v\n"},
        {"NoColon\r\n", L"NoColon\r\n", L"NoColon"},
    };
    for (const Case& c : cases) {
        CResponseData response("UTF-8", false);
        Header(response, c.line);
        EXPECT_EQ(response.GetHeader(c.name), c.value) << c.line;
    }
    // A repeated header keeps its first value, and names match whatever their case: after a=1 and
    // b=2, SET-COOKIE gives a=1. A name that was not received gives an empty string.
    CResponseData response("UTF-8", false);
    Header(response, "Set-Cookie: a=1\r\n");
    Header(response, "set-cookie: b=2\r\n");
    Header(response, "\r\n");
    EXPECT_EQ(response.GetHeader(L"SET-COOKIE"), L"a=1");
    EXPECT_EQ(response.GetHeader(L"\r\n"), L"");
    EXPECT_EQ(response.GetHeader(L"missing"), L"");
}

TEST(ResponseDataTest, TheLastStatusLineDecides)
{
    // OK means 200 to 299, hence the pair 299 and 300. The reason text may be missing, but the
    // code must be a number that fits 32 bits. A later status line that can't be parsed also wipes
    // an earlier good one, and HTTP/ counts just at the start of a line.
    struct Case {
        std::vector<std::string> lines;
        bool hasStatus;
        std::int32_t status;
        bool ok;
    } cases[] = {
        {{"HTTP/1.1 200 OK\r\n"}, true, 200, true},
        {{"HTTP/2 404 \r\n"}, true, 404, false},
        {{"HTTP/1.1 200\r\n"}, true, 200, true},
        {{"HTTP/1.1 301 Moved\r\n"}, true, 301, false},
        {{"HTTP/1.1 299 X\r\n"}, true, 299, true},
        {{"HTTP/1.1 300 X\r\n"}, true, 300, false},
        {{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 500 Oops\r\n"}, true, 500, false},
        {{"HTTP/1.0 200 Connection established\r\n", "\r\n", "HTTP/1.1 404 Not Found\r\n"}, true, 404, false},
        {{"HTTP/1.1 abc OK\r\n"}, false, 0, false},
        {{"HTTP/1.1 99999999999 OK\r\n"}, false, 0, false},
        {{"HTTP/1.1\r\n"}, false, 0, false},
        {{"HTTP/1.1 200 OK\r\n", "HTTP/1.1 x\r\n"}, false, 0, false},
        {{"Via: HTTP/1.1 proxy\r\n"}, false, 0, false},
    };
    for (const Case& c : cases) {
        CResponseData response("UTF-8", false);
        for (const std::string& line : c.lines)
            Header(response, line);
        EXPECT_EQ(response.IsStatusCode(), c.hasStatus) << c.lines.back();
        EXPECT_EQ(response.GetStatusCode(), c.status) << c.lines.back();
        EXPECT_EQ(response.IsResponseOK(), c.ok) << c.lines.back();
    }
    // The headers of an interim reply do not count for the final one.
    CResponseData response("UTF-8", false);
    // The second status line is what drops Proxy-Agent from the lookup. The message text still
    // holds the lines of both replies, so the two getters differ here.
    for (const char* line : {"HTTP/1.0 200 Connection established\r\n", "Proxy-Agent: p\r\n", "\r\n",
                             "HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n", "\r\n"})
        Header(response, line);
    EXPECT_EQ(response.GetHeader(L"Proxy-Agent"), L"");
    EXPECT_EQ(response.GetHeader(L"Content-Length"), L"2");
    EXPECT_NE(response.GetResponseMessage().find(L"Proxy-Agent: p"), std::wstring::npos);
}

TEST(ResponseDataTest, ResponseMessageMasksSetCookieValues)
{
    CResponseData response("UTF-8", false);
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "Set-Cookie: JSESSIONID=abc123; Path=/\r\n",
                             "set-cookie: other=zzz\r\n", "X-Keep: visible\r\n", "\r\n"})
        Header(response, line);
    const std::wstring message = response.GetResponseMessage();
    // The mask replaces the whole value, attributes such as Path included. The name keeps the case
    // it came in, and line ends and the closing blank line stay.
    EXPECT_EQ(message, std::wstring(L"HTTP/1.1 200 OK\r\nSet-Cookie: ") + CResponseData::LOG_MASK +
                           L"\r\nset-cookie: " + CResponseData::LOG_MASK + L"\r\nX-Keep: visible\r\n\r\n");
}

TEST(ResponseDataTest, ByteBodyGrowsWithWhatArrives)
{
    CResponseData chunked("UTF-8", false);
    Header(chunked, "Transfer-Encoding: chunked\r\n");
    std::string a = "abc", b = "defg";
    WriteFullDownloaded(a.data(), 1, a.size(), &chunked);
    WriteFullDownloaded(b.data(), 1, b.size(), &chunked);
    EXPECT_EQ(chunked.GetWriteSize(), 7u);
    EXPECT_EQ(chunked.GetLength(), 7u);
    EXPECT_EQ(std::string(chunked.GetData()->begin(), chunked.GetData()->end()), "abcdefg");

    // An announced length allocates nothing: the buffer holds what came.
    CResponseData sized("UTF-8", false);
    // The announced length is above the signed 32-bit range, yet after three bytes the length is
    // 3.
    Header(sized, "Content-Length: 4000000000\r\n");
    WriteFullDownloaded(a.data(), 1, a.size(), &sized);
    EXPECT_EQ(sized.GetLength(), 3u);

    CResponseData fixed("UTF-8", false);
    EXPECT_TRUE(fixed.IsNULL());
    // With CreateData the size is fixed at 10. The second six bytes would need 12, so they are
    // refused as a whole: 6 stay written while the length remains 10.
    fixed.CreateData(10);
    const unsigned char six[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(fixed.AddData(six, 6));
    EXPECT_FALSE(fixed.AddData(six, 6));
    EXPECT_EQ(fixed.GetWriteSize(), 6u);
    EXPECT_EQ(fixed.GetLength(), 10u);
    // A copy shares the buffer.
    CResponseData copy(fixed);
    EXPECT_EQ(copy.GetData(), fixed.GetData());
}

TEST(ResponseDataTest, ProtocolBodyIsReadUpToANulInItsCharset)
{
    CResponseData plain("UTF-8", false);
    // The explicit length of 9 carries the NUL into the string; a plain literal would end there.
    // The bytes are five for the word, the NUL and "tai".
    std::string body("caf\xc3\xa9\0tail", 9);
    WriteResponseData(body.data(), 1, body.size(), &plain);
    EXPECT_EQ(plain.GetResponseData(), L"caf\u00e9");

    CResponseData latin("ISO-8859-1", false);
    // The single byte E9 is a whole letter in ISO-8859-1 but not in UTF-8, so the right result
    // shows that the charset given to the constructor is used.
    std::string latinBody = "caf\xe9";
    WriteResponseData(latinBody.data(), 1, latinBody.size(), &latin);
    EXPECT_EQ(latin.GetResponseData(), L"caf\u00e9");

    CResponseData unknown("NO-SUCH-CHARSET", false);
    // Just the three ASCII bytes are sent, leaving out the byte whose meaning depends on the
    // charset.
    WriteResponseData(latinBody.data(), 1, 3, &unknown);
    EXPECT_EQ(unknown.GetResponseData(), L"caf");
}

TEST(ResponseDataTest, EncryptedBodiesAreDecryptedOrGiveNothing)
{
    // 32 key bytes select AES-256, and the IV is one 16-byte block. Both are computed, so each run
    // encrypts the same way.
    unsigned char key[32], iv[16];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i * 7);
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(200 - i);
    const std::string cipher = CEncryption(key, iv).AESStringEncrypt(
        std::string("<file_code>0</file_code>"), CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
    CResponseData aes("UTF-8", true, key, iv);
    std::string body = cipher;
    WriteResponseData(body.data(), 1, body.size(), &aes);
    EXPECT_EQ(aes.GetResponseData(), L"<file_code>0</file_code>");
    EXPECT_FALSE(aes.IsDecryptFailed());

    // One flipped key bit is enough to lose the text. The flip comes after the good response has
    // been read, so it can't disturb that result.
    key[0] ^= 1;
    CResponseData wrongKey("UTF-8", true, key, iv);
    WriteResponseData(body.data(), 1, body.size(), &wrongKey);
    EXPECT_EQ(wrongKey.GetResponseData(), L"");
}

} // namespace
