// The HTTP client against the test transfer server, over HTTP and HTTPS.
#include "tests/engine/http/HttpClientTestSupport.h"

#include "common/constants/ErrorCodes.h"
#include "common/crypto/Encryption.h"
#include "common/util/TextConversion.h"
#include "engine/http/TransferError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/TransferTestServer.h"

#include <gtest/gtest.h>

using tolv::test::Exchange;
using tolv::test::RecordedRequest;
using tolv::test::TransferTestServer;
using tolv::test::TrustTestCa;
using tolv::test::UploadSource;

namespace {

// Runs each test twice, once with plain HTTP and once with TLS, against a server of its own. Tests
// build their addresses through Url(), so the same body serves both schemes.
class HttpExchangeTest : public tolv::test::CapturedLogTest, public ::testing::WithParamInterface<bool> {
protected:
    bool Tls() const { return GetParam(); }
    std::wstring Url(const std::string& pathAndQuery) const { return server.Url(pathAndQuery, Tls()); }
    // Gives an empty record when no request came in, so a test fails on its comparisons instead of
    // reading the back of an empty vector.
    RecordedRequest LastRequest() const
    {
        std::vector<RecordedRequest> records = server.WaitForRecords(1);
        return records.empty() ? RecordedRequest() : records.back();
    }

    // Declared before the server, so it is set up first and torn down last: the test authority is
    // trusted for as long as the server lives.
    TrustTestCa trust;
    TransferTestServer server;
};

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, HttpExchangeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Becomes the end of the test's name, where only letters, digits and
                             // underscores are allowed.
                             return info.param ? "Https" : "Http";
                         });

TEST_P(HttpExchangeTest, GetReadsStatusHeadersAndBody)
{
    ASSERT_TRUE(server.started());
    Exchange get(Url("/body/30"));
    get.client.SetHeader(L"X-Probe", L"one");
    ASSERT_EQ(get.client.Perform(), CURLE_OK);
    EXPECT_EQ(get.response.GetStatusCode(), 200);
    EXPECT_EQ(get.response.GetHeader(L"content-length"), L"30");
    // The server's body repeats the alphabet: 26 letters, then "abcd" to make 30.
    EXPECT_EQ(get.response.GetResponseData(), L"abcdefghijklmnopqrstuvwxyzabcd");
    EXPECT_EQ(get.client.GetExchangeCount(), 1);
    // A local exchange may take next to no time, yet the reported time is at least 1.
    EXPECT_GE(get.client.GetResponseTime(), 1);
    EXPECT_EQ(get.client.GetContentLengthDownload(), 30.0);
    // A GET sends no body, so there is nothing to measure.
    EXPECT_EQ(get.client.GetSpeedUpload(), 0.0);

    RecordedRequest request = LastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.scheme, Tls() ? "https" : "http");
    EXPECT_EQ(request.Header("X-Probe"), "one");
}

// Decoding the pieces on the way would change their meaning: "%2F" would split a path segment,
// "%26" would start another parameter. Encoding them again would turn "%" into "%25". The "+" has
// to stay a "+" too.
TEST_P(HttpExchangeTest, EscapedPiecesReachTheServerAsGiven)
{
    Exchange get(Url("/status/200/a%2Fb/c%3Fd?v=x%26y%3Dz&p=1+1"));
    ASSERT_EQ(get.client.Perform(), CURLE_OK);
    EXPECT_EQ(LastRequest().target, "/status/200/a%2Fb/c%3Fd?v=x%26y%3Dz&p=1+1");
}

TEST_P(HttpExchangeTest, UrlEncodedFormIsSentAsBuiltAndNeverEncrypted)
{
    // The false chooses the URL-encoded form instead of multipart.
    Exchange post(Url("/status/200"), false);
    post.client.SetPostData(L"_action", L"getServerInfo", true);
    post.client.SetPostData(L"name", L"a b&c+d", true);
    // A field without a name goes out as its bare value, with no "=" in front.
    post.client.SetPostData(L"", std::string("bare"), false);
    unsigned char key[32] = {1}, iv[16] = {2};
    // Encryption is asked for with a key and iv, and the body below is still readable text: this
    // form ignores the request.
    ASSERT_EQ(post.client.Perform(true, key, iv), CURLE_OK);

    RecordedRequest request = LastRequest();
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    // A space becomes "%20" and not "+", and the "+" in the value becomes "%2B". The server
    // decodes both back to "a b&c+d".
    EXPECT_EQ(request.body, "_action=getServerInfo&name=a%20b%26c%2Bd&bare");
    EXPECT_EQ(request.form.at("name"), "a b&c+d");
    EXPECT_FALSE(request.HasHeader("Expect"));
}

TEST_P(HttpExchangeTest, MultipartFormCarriesFieldsAndStreamedFilesInOrder)
{
    // Large enough that the body has to be streamed in many reads. UploadSource hands out the next
    // piece on each call and moves its offset on.
    UploadSource slice{std::string(3 * 1024 * 1024, 'x')};
    Exchange post(Url("/v2"));
    post.client.SetUploadDataPtr(&slice, &UploadSource::Read);
    post.client.SetPostData(L"_action", L"attachFile", true);
    post.client.SetPostData(L"_name", std::string("caf\xc3\xa9 & co"), true);
    post.client.SetFile(L"slice 1.bin", &slice, static_cast<std::int64_t>(slice.bytes.size()));
    // With a length of 0 there is nothing to read, so no source is given.
    post.client.SetFile(L"empty.bin", nullptr, 0);
    ASSERT_EQ(post.client.Perform(), CURLE_OK);
    EXPECT_EQ(post.response.GetResponseData(), L"<file_code>0</file_code>");

    RecordedRequest request = LastRequest();
    // No interim 100-continue round trip, also for a large body.
    EXPECT_FALSE(request.HasHeader("Expect"));
    // Parts keep the order of the calls, fields and files alike. A file part is named "_file", and
    // its own name travels as the filename, except for the empty one.
    EXPECT_EQ(request.PartNames(), (std::vector<std::string>{"_action", "_name", "_file", "empty.bin"}));
    EXPECT_EQ(request.Part("_name")->value, "caf\xc3\xa9 & co");
    const tolv::test::RecordedPart* file = request.Part("_file");
    // The lines below dereference the part, so a missing one ends the test here.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename, "slice 1.bin");
    EXPECT_EQ(file->size, slice.bytes.size());
    EXPECT_EQ(file->value.substr(0, 4), "xxxx");
    // A file part of no length goes out as an empty field named by its file.
    EXPECT_FALSE(request.Part("empty.bin")->hasFilename);
    EXPECT_EQ(request.Part("empty.bin")->size, 0u);
}

TEST_P(HttpExchangeTest, MultipartBodyIsLibcurlsFormByteForByte)
{
    UploadSource slice{std::string("abc")};
    Exchange post(Url("/v2"));
    post.client.SetUploadDataPtr(&slice, &UploadSource::Read);
    post.client.SetPostData(L"_action", L"attachFile", true);
    post.client.SetPostData(L"", std::string("bare"), true);
    post.client.SetPostData(L"a\"b\\c", L"escaped by libcurl", true);
    post.client.SetPostData(L"caf\u00e9", L"", true);
    post.client.SetFile(L"s.bin", &slice, 3);
    ASSERT_EQ(post.client.Perform(), CURLE_OK);

    RecordedRequest request = LastRequest();
    const std::string type = request.Header("Content-Type");
    const std::string::size_type at = type.find("boundary=");
    ASSERT_NE(at, std::string::npos) << type;
    // The boundary differs from request to request, so it is read from the Content-Type header and
    // the expected body is built around it. The 9 skips the text "boundary=".
    const std::string dashes = "--" + type.substr(at + 9);
    // One plain field as it stands in the body: delimiter line, disposition header, blank line,
    // value. The line break after the value belongs to the next delimiter.
    const auto field = [&](const std::string& name, const std::string& value) {
        return dashes + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // In a name only the quote is escaped, to "%22". The backslash and the UTF-8 bytes go out
    // unchanged, and an empty name is still written as name="". The last delimiter ends in two
    // more dashes.
    EXPECT_EQ(request.body, field("_action", "attachFile") + field("", "bare") +
                                field("a%22b\\c", "escaped by libcurl") + field("caf\xc3\xa9", "") + dashes +
                                "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"s.bin\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\nabc\r\n" +
                                dashes + "--\r\n");
}

// One handle sends form after form, as a worker does: a part that was a
// file, a field with an escaped name or one with a plain name before goes
// out exactly as a new part of its present kind.
TEST_P(HttpExchangeTest, FormsSentOneAfterAnotherOnAHandleAreEachLibcurlsForm)
{
    struct Part {
        std::string name; // a field's name; a file part's file name
        std::string value;
        bool file;
    };
    // The same place changes its kind from form to form: the first part is a field, then a file,
    // then a field with an escaped name. The third and fourth forms have the same shape with other
    // values. The fifth shrinks to one part, where a left-over of the longer form would show, and
    // the sixth grows to three again.
    const std::vector<std::vector<Part>> forms = {
        {{"_action", "getFileInfo", false}, {"a\"b", "escaped", false}, {"s.bin", "abc", true}},
        {{"s.bin", "de", true}, {"_action", "attachFile", false}, {"plain", "", false}},
        {{"a\"b", "again", false}, {"t.bin", "fgh", true}, {"_name", "x", false}},
        {{"a\"b", "again", false}, {"t.bin", "ij", true}, {"_name", "y", false}},
        {{"_only", "one", false}},
        {{"q\"", "1", false}, {"r", "2", false}, {"s", "3", false}},
    };
    // One source at one address serves all the forms. Each file part replaces its content, so a
    // form can hold no more than one file.
    UploadSource source{std::string()};
    Exchange post(Url("/v2"));
    for (std::size_t round = 0; round < forms.size(); ++round) {
        SCOPED_TRACE(round);
        // After Clear() the URL, the reply record and both call-backs are given again, the same
        // set-up that Exchange makes in its constructor plus the upload source.
        post.client.Clear();
        post.client.SetURL(Url("/v2"), false);
        post.client.SetResponseHeaderPtr(&post.response);
        post.client.SetDownloadDataPtr(&post.response, &WriteResponseData);
        post.client.SetUploadDataPtr(&source, &UploadSource::Read);
        for (const Part& part : forms[round]) {
            if (part.file) {
                // A new object also puts the read offset back to 0. Keeping the old offset would
                // skip the beginning of the next file.
                source = UploadSource{part.value};
                post.client.SetFile(Utf8ToWide(part.name), &source,
                                    static_cast<std::int64_t>(part.value.size()));
            } else {
                post.client.SetPostData(Utf8ToWide(part.name), part.value, true);
            }
        }
        ASSERT_EQ(post.client.Perform(), CURLE_OK);

        // The server's records add up over the rounds, so round 0 waits for one and round 5 for
        // six. The newest is the one just sent.
        const std::vector<RecordedRequest> records = server.WaitForRecords(round + 1);
        ASSERT_EQ(records.size(), round + 1);
        const RecordedRequest& request = records.back();
        const std::string type = request.Header("Content-Type");
        const std::string::size_type at = type.find("boundary=");
        ASSERT_NE(at, std::string::npos) << type;
        const std::string dashes = "--" + type.substr(at + 9);
        std::string expected;
        for (const Part& part : forms[round]) {
            std::string escaped;
            // Replaces quotes only, which is enough for the names in the table: "a\"b" becomes
            // "a%22b".
            for (const char c : part.name)
                escaped += c == '"' ? std::string("%22") : std::string(1, c);
            // A file part has the fixed name "_file", its own name as filename and a Content-Type
            // line. A field has its escaped name alone. Both then continue with a blank line and
            // the value.
            expected += dashes + "\r\nContent-Disposition: form-data; name=\"" +
                        (part.file ? "_file\"; filename=\"" + part.name +
                                         "\"\r\n"
                                         "Content-Type: application/octet-stream"
                                   : escaped + "\"") +
                        "\r\n\r\n" + part.value + "\r\n";
        }
        EXPECT_EQ(request.body, expected + dashes + "--\r\n");
    }
}

TEST_P(HttpExchangeTest, EncryptedFieldsTravelAndAreLoggedAsBase64Aes)
{
    unsigned char key[32], iv[16], metaKey[32], metaIv[16];
    // Gives the four arrays different content, so that decrypting with the wrong pair cannot yield
    // the expected text.
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<unsigned char>(i);
        metaKey[i] = static_cast<unsigned char>(100 + i);
    }
    for (int i = 0; i < 16; ++i) {
        iv[i] = static_cast<unsigned char>(50 + i);
        metaIv[i] = static_cast<unsigned char>(150 + i);
    }
    // Which key a field is encrypted with: the second pair when it is given, otherwise the first.
    // The expected columns name the pair that must decrypt the field.
    struct Case {
        const unsigned char* metaKey;
        const unsigned char* metaIv;
        const unsigned char* expectKey;
        const unsigned char* expectIv;
    } cases[] = {{metaKey, metaIv, metaKey, metaIv}, {nullptr, nullptr, key, iv}};
    for (const Case& c : cases) {
        Exchange post(Url("/v2"));
        post.client.SetPostData(L"_orig_filename", L"secret plan.doc", true);
        post.client.SetCookie("JSESSIONID=cookie-secret", "");
        ASSERT_EQ(post.client.Perform(true, key, iv, c.metaKey, c.metaIv), CURLE_OK);
        const std::string sent = LastRequest().Part("_orig_filename")->value;
        EXPECT_NE(sent, "secret plan.doc");
        // Decrypting what the server received proves which key was used. The comparison before it
        // only shows that the text was changed.
        EXPECT_EQ(CEncryption(c.expectKey, c.expectIv)
                      .AESStringDecrypt(sent, CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING),
                  "secret plan.doc");
        const std::wstring logged = post.client.GetRequestMessage();
        // The logged message holds the field as it was sent, encrypted, and neither its plain text
        // nor the cookie.
        EXPECT_NE(logged.find(Utf8ToWide(sent)), std::wstring::npos);
        EXPECT_EQ(logged.find(L"secret plan"), std::wstring::npos);
        EXPECT_EQ(logged.find(L"cookie-secret"), std::wstring::npos);
    }
}

TEST_P(HttpExchangeTest, RequestMessageMasksCookiesCredentialsAndKeys)
{
    Exchange post(Url("/v2"));
    // The first argument is the cookie setting, the second the session id.
    post.client.SetCookie("cookie-value", "session-value");
    post.client.SetHeader(L"Authorization", L"Bearer token-value");
    post.client.SetHeader(L"X-Visible", L"shown");
    post.client.SetPostData(L"_cookie", L"form-cookie", true);
    post.client.SetPostData(L"_password", L"pass-value", true);
    post.client.SetPostData(L"_verifyKey", L"key-value", true);
    post.client.SetPostData(L"_action", L"getFileInfo", true);
    ASSERT_EQ(post.client.Perform(), CURLE_OK);

    RecordedRequest request = LastRequest();
    // The session id wins over the cookie setting.
    EXPECT_EQ(request.Header("Cookie"), "session-value");
    const std::wstring logged = post.client.GetRequestMessage();
    // The cookie setting is searched for too, although the session id took its place in the
    // request.
    for (const wchar_t* secret :
         {L"cookie-value", L"session-value", L"token-value", L"form-cookie", L"pass-value", L"key-value"})
        EXPECT_EQ(logged.find(secret), std::wstring::npos) << secret;
    EXPECT_NE(logged.find(L"X-Visible: shown"), std::wstring::npos);
    // Fields that are no secret stay readable, so masking everything would fail here.
    EXPECT_NE(logged.find(L"_action\r\ngetFileInfo\r\n"), std::wstring::npos);
    // The name of a masked field or header remains and only its value is replaced, so the log
    // still shows that it was sent.
    EXPECT_NE(logged.find(std::wstring(L"_cookie\r\n") + CResponseData::LOG_MASK), std::wstring::npos);
    EXPECT_NE(logged.find(std::wstring(L"Cookie: ") + CResponseData::LOG_MASK), std::wstring::npos);
}

TEST_P(HttpExchangeTest, HeaderTextsWithLineBreaksOrNulAreNotSent)
{
    Exchange get(Url("/status/200"));
    get.client.SetHeader(L"X-A", L"v\r\nInjected: 1");
    // The explicit length of 4 keeps the NUL in the name. Without it the string would end at "X-B"
    // and be an ordinary header.
    get.client.SetHeader(std::wstring(L"X-B\0", 4), L"v");
    // One refused header does not take its neighbours along: X-D from the same call is still sent.
    get.client.SetHeader({{"X-C", std::string("v\0w", 3)}, {"X-D", "fine"}});
    get.client.SetOrigin("http://o\nInjected: 2");
    get.client.SetReferer("http://r\r\nInjected: 3");
    get.client.SetUserAgent("agent\rInjected: 4");
    get.client.SetCookie("c\nInjected: 5", "");
    ASSERT_EQ(get.client.Perform(), CURLE_OK);

    RecordedRequest request = LastRequest();
    // The whole header is left out, not cut at the line break: X-A does not arrive with the value
    // "v" either.
    for (const char* name : {"Injected", "X-A", "X-B", "X-C", "Origin", "Referer", "Cookie"})
        EXPECT_FALSE(request.HasHeader(name)) << name;
    EXPECT_EQ(request.Header("X-D"), "fine");
    // The request may still carry some other User-Agent, so only the refused text is ruled out.
    EXPECT_NE(request.Header("User-Agent"), "agent\rInjected: 4");
    EXPECT_NE(ErrorLog().find("refused"), std::string::npos);
}

// A PUT has no form around its content. Both SetFile calls share one source, and the length of the
// second, 10, sets Content-Length, so the body is the first 10 of the source's 16 bytes.
TEST_P(HttpExchangeTest, PutIsSizedByItsLastFilePart)
{
    UploadSource body{"0123456789abcdef"};
    Exchange put(Url("/status/200"));
    put.client.IsPut(true);
    put.client.SetUploadDataPtr(&body, &UploadSource::Read);
    put.client.SetFile(L"first", &body, 4);
    put.client.SetFile(L"second", &body, 10);
    ASSERT_EQ(put.client.Perform(), CURLE_OK);
    EXPECT_EQ(put.response.GetStatusCode(), 200);

    RecordedRequest request = LastRequest();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.Header("Content-Length"), "10");
    EXPECT_EQ(request.body, "0123456789");
    EXPECT_FALSE(request.HasHeader("Expect"));
}

TEST_P(HttpExchangeTest, RedirectsAreReportedNeverFollowed)
{
    Exchange get(Url("/redirect/302?to=/body/5"));
    ASSERT_EQ(get.client.Perform(), CURLE_OK);
    EXPECT_EQ(get.response.GetStatusCode(), 302);
    // The server names only a path, and the client reports the complete address with scheme, host
    // and port.
    EXPECT_EQ(get.client.GetRedirectUrl(), Url("/body/5"));
    // A single recorded request shows that the target was not fetched.
    EXPECT_EQ(server.Records().size(), 1u);

    Exchange plain(Url("/body/5"));
    ASSERT_EQ(plain.client.Perform(), CURLE_OK);
    // A reply that is no redirect gives an empty address.
    EXPECT_EQ(plain.client.GetRedirectUrl(), L"");
}

TEST_P(HttpExchangeTest, ChunkedAndSizedBodiesArriveWhole)
{
    // Each size is fetched once with an announced length and once in chunks, and each of these
    // both as text and as raw bytes.
    for (const char* shape : {"", "?chunked=1"}) {
        Exchange text(Url(std::string("/body/100000") + shape));
        ASSERT_EQ(text.client.Perform(), CURLE_OK) << shape;
        EXPECT_EQ(text.response.GetResponseData().size(), 100000u) << shape;

        Exchange bytes(Url(std::string("/body/100000") + shape));
        // Replaces the text sink that Exchange sets. The reply is then read through GetLength()
        // and GetData().
        bytes.client.SetDownloadDataPtr(&bytes.response, &WriteFullDownloaded);
        ASSERT_EQ(bytes.client.Perform(), CURLE_OK) << shape;
        EXPECT_EQ(bytes.response.GetLength(), 100000u) << shape;
        // The alphabet has 26 letters, so index 26 is where it starts over with "a".
        EXPECT_EQ((*bytes.response.GetData())[26], 'a') << shape;
    }
    Exchange chunked(Url("/body/10?chunked=1"));
    ASSERT_EQ(chunked.client.Perform(), CURLE_OK);
    EXPECT_EQ(chunked.response.GetHeader(L"Transfer-Encoding"), L"chunked");
    // A chunked reply announces no length, which is reported as -1 and not as 0.
    EXPECT_EQ(chunked.client.GetContentLengthDownload(), -1.0);
}

TEST_P(HttpExchangeTest, AesAndRsaReplyBodiesAreDecrypted)
{
    unsigned char key[32], iv[16];
    std::string keyHex, ivHex;
    // Two digits and the closing NUL that snprintf writes.
    char hex[3];
    for (int i = 0; i < 32; ++i) {
        // The cast keeps the low byte: for i = 31 the sum is 968, which becomes 200.
        key[i] = static_cast<unsigned char>(31 * i + 7);
        std::snprintf(hex, sizeof hex, "%02x", key[i]);
        keyHex += hex;
    }
    for (int i = 0; i < 16; ++i) {
        iv[i] = static_cast<unsigned char>(13 * i + 1);
        std::snprintf(hex, sizeof hex, "%02x", iv[i]);
        ivHex += hex;
    }
    Exchange aes(
        Url("/crypt/aes?key=" + keyHex + "&iv=" + ivHex + "&text=%3Cfile_code%3E0%3C%2Ffile_code%3E"));
    // Assigns into the existing member. The client was given its address in the constructor, so
    // the object has to stay where it is.
    aes.response = CResponseData("UTF-8", true, key, iv);
    ASSERT_EQ(aes.client.Perform(), CURLE_OK);
    EXPECT_EQ(aes.response.GetResponseData(), L"<file_code>0</file_code>");

    CEncryption encryption;
    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;
    ASSERT_TRUE(encryption.CreateRSAKey(privateKey, publicKey));
    const std::string longText(500, 'k'); // more than one RSA block
    // The second round asks the server for a damaged answer with the same key pair, so that only
    // the damage can explain the difference.
    for (bool spoiled : {false, true}) {
        Exchange rsa(Url("/crypt/rsa?text=" + longText + (spoiled ? "&bad=1" : "")));
        rsa.response = CResponseData("UTF-8", true, true, privateKey);
        // The server needs the public half to encrypt its answer. The private half stays in the
        // reply record.
        rsa.client.SetPostData(L"_public", encryption.RSAPublicKeyToString(publicKey), true);
        ASSERT_EQ(rsa.client.Perform(), CURLE_OK);
        // The status is 200 in both rounds, so a damaged body is recognised by IsDecryptFailed()
        // and not by the status.
        ASSERT_EQ(rsa.response.GetStatusCode(), 200);
        // A block that does not decrypt fails the whole answer.
        EXPECT_EQ(rsa.response.GetResponseData(), spoiled ? L"" : Utf8ToWide(longText));
        EXPECT_EQ(rsa.response.IsDecryptFailed(), spoiled);
    }
}

// One way for an exchange to break, with the libcurl code and the number of body bytes that must
// have arrived until then.
struct FailureCase {
    const char* name;
    std::string pathAndQuery; // empty: a closed port
    std::int32_t timeoutSecond;
    bool lowSpeed;
    CURLcode code;
    std::int64_t bytesReceived; // -1: not looked at
};

TEST_P(HttpExchangeTest, EachFailureGivesItsErrorRecord)
{
    // "time-out" runs into the limit of the whole request, "low speed" into the speed limit set
    // below, and both end with the same code. In "long body" the 50 bytes beyond the announced
    // length are not delivered, and in "short body" the 100 that came are kept.
    const FailureCase cases[] = {
        {"refused", "", 30, false, CURLE_COULDNT_CONNECT, -1},
        {"time-out", "/status/200?stall=3000", 1, false, CURLE_OPERATION_TIMEDOUT, -1},
        {"low speed", "/body/10?stallbody=3000", 0, true, CURLE_OPERATION_TIMEDOUT, 0},
        {"short body", "/body/100?declare=200", 30, false, CURLE_PARTIAL_FILE, 100},
        // libcurl reads no further than the announced length, so it sees a
        // surplus only when it comes with the head (as here, in one write).
        {"long body", "/body/100?declare=50", 30, false, CURLE_WEIRD_SERVER_REPLY, 50},
        {"dropped", "/body/1000?drop=10", 30, false, CURLE_PARTIAL_FILE, 10},
    };
    // Lives through the whole loop, so that its port goes on refusing connections.
    const tolv::test::RefusingLoopbackPort refused;
    for (const FailureCase& c : cases) {
        // The closed port is addressed by plain HTTP in both variants of the test, as the
        // connection fails before any TLS.
        const std::wstring url = c.pathAndQuery.empty()
                                     ? L"http://127.0.0.1:" + std::to_wstring(refused.port()) + L"/"
                                     : Url(c.pathAndQuery);
        Exchange get(url, true, c.timeoutSecond);
        // The raw sink counts bytes, which the check of bytesReceived needs.
        get.client.SetDownloadDataPtr(&get.response, &WriteFullDownloaded);
        if (c.lowSpeed)
            get.client.SetLowSpeedTimeOut(1, 1);
        const CURLcode code = get.client.Perform();
        EXPECT_EQ(code, c.code) << c.name;
        CTransferError error;
        RecordCurlFailure(error, code, get.client.GetURL());
        EXPECT_EQ(error.GetErrorType(), ErrorTypeName(ErrorType::Curl));
        // A transport failure is written as "C" and libcurl's number: a refused connection is C7,
        // a time-out C28.
        EXPECT_EQ(error.GetStatusCodeString(), L"C" + std::to_wstring(c.code)) << c.name;
        EXPECT_EQ(error.GetErrorMessage(), CTolvCURL::GetErrorMessage(c.code));
        EXPECT_EQ(error.GetUrl(), url);
        if (c.bytesReceived >= 0) {
            EXPECT_EQ(get.response.GetLength(), static_cast<std::uint64_t>(c.bytesReceived)) << c.name;
        }
    }
    // An HTTP status is no transport failure: the step's own type carries it.
    Exchange notFound(Url("/status/404"));
    ASSERT_EQ(notFound.client.Perform(), CURLE_OK);
    CTransferError error;
    error.SetErrorType(ErrorTypeName(ErrorType::GetFileInfo));
    error.SetStatusCode(notFound.response.GetStatusCode());
    // An HTTP status has no "C" in front, so 404 from a server cannot be confused with a libcurl
    // code.
    EXPECT_EQ(error.GetStatusCodeString(), L"404");
}

TEST_P(HttpExchangeTest, OnlyHttpAndHttpsAreFetched)
{
    const std::string local = m_logs.file("local.txt");
    tolv::test::WriteWholeFile(local, "local content");
    for (const std::wstring& url : {L"file://" + Utf8ToWide(local), std::wstring(L"ftp://127.0.0.1/x"),
                                    std::wstring(L"gopher://127.0.0.1/x")}) {
        Exchange get(url);
        // Only the failure is required here, not one particular code. The empty reply below shows
        // that no content came through.
        EXPECT_NE(get.client.Perform(), CURLE_OK) << url;
        EXPECT_EQ(get.response.GetResponseData(), L"") << url;
    }
    // Also a URL handed to the library as it is.
    Exchange raw(Url("/status/200"));
    // Sets the address directly and goes round SetURL(), so the refusal here has to come from the
    // handle's own options.
    raw.client.SetOption(CURLOPT_URL, "file://" + local);
    EXPECT_EQ(raw.client.Perform(), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(raw.response.GetResponseData(), L"");
    // A redirect target is only reported; followed, it is refused.
    Exchange redirect(Url("/redirect/302?to=ftp://127.0.0.1/x"));
    ASSERT_EQ(redirect.client.Perform(), CURLE_OK);
    // Requests the reported target as a caller following the redirect would.
    Exchange follow(redirect.client.GetRedirectUrl());
    EXPECT_EQ(follow.client.Perform(), CURLE_UNSUPPORTED_PROTOCOL);
}

TEST(HttpsTrustTest, ACertificateOfAnotherAuthorityIsRefused)
{
    TransferTestServer server;
    // The variable names an authority that did not sign the server's certificate. It stays set to
    // the end of the test.
    tolv::test::ScopedEnv otherCa("SSL_CERT_FILE", tolv::test::OtherTestCa().caFile);
    Exchange get(server.Url("/status/200", true));
    EXPECT_EQ(get.client.Perform(), CURLE_PEER_FAILED_VERIFICATION);
    CTransferError error;
    RecordCurlFailure(error, CURLE_PEER_FAILED_VERIFICATION, get.client.GetURL());
    // CURLE_PEER_FAILED_VERIFICATION has the number 60.
    EXPECT_EQ(error.GetStatusCodeString(), L"C60");

    // The authority and key pin given to the request win over the variable.
    Exchange pinned(server.Url("/status/200", true));
    // The variable still names the other authority, so success here can only come from the
    // certificate file given to the request. The key pin is left empty.
    pinned.client.SetTrustedCertificate(tolv::test::TestCa().caFile, "");
    EXPECT_EQ(pinned.client.Perform(), CURLE_OK);
}

} // namespace

namespace {

// Lets the server send prepared bytes as its whole reply and compares the resulting libcurl code.
// The last two replies are unusual but valid and must be read: the one after the interim "100
// Continue" counts, so the status is 404.
TEST(MalformedReplyTest, BrokenRepliesFailWithTheirErrorText)
{
    struct Case {
        const char* name;
        std::string reply;
        CURLcode code;
        std::int32_t status; // read when the exchange itself succeeds
    } cases[] = {
        {"no reply at all", "", CURLE_GOT_NOTHING, 0},
        {"not HTTP", "garbage\r\n\r\n", CURLE_UNSUPPORTED_PROTOCOL, 0},
        {"status not a number", "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nok", CURLE_UNSUPPORTED_PROTOCOL,
         0},
        {"status too large", "HTTP/1.1 99999999999 X\r\nContent-Length: 0\r\n\r\n",
         CURLE_UNSUPPORTED_PROTOCOL, 0},
        {"bad content length", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nok", CURLE_WEIRD_SERVER_REPLY,
         0},
        {"negative content length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nok",
         CURLE_WEIRD_SERVER_REPLY, 0},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
         CURLE_RECV_ERROR, 0},
        {"missing last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
         CURLE_PARTIAL_FILE, 0},
        {"head cut off", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", CURLE_PARTIAL_FILE, 0},
        // Readable after all: no reason phrase, and an interim reply first.
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", CURLE_OK, 200},
        {"interim reply", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         CURLE_OK, 404},
    };
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    int index = 0;
    for (const Case& c : cases) {
        const std::string file = "reply" + std::to_string(index++);
        // Each reply goes into a file of its own under the server's root before the request names
        // it, so reply0 belongs to the first case.
        tolv::test::WriteWholeFile(server.root().file(file), c.reply);
        Exchange get(server.Url("/raw/" + file));
        const CURLcode code = get.client.Perform();
        EXPECT_EQ(code, c.code) << c.name << ": " << Utf8ToWide(curl_easy_strerror(code));
        // Holds for each code in the table, CURLE_OK included: none of them may leave a message
        // empty.
        EXPECT_FALSE(CTolvCURL::GetErrorMessage(code).empty());
        // After a failed exchange the status says nothing, and the 0 in those rows is not
        // compared.
        if (code == CURLE_OK) {
            EXPECT_EQ(get.response.GetStatusCode(), c.status) << c.name;
        }
    }
}

} // namespace
