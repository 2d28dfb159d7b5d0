#include "engine/job/TransferServerRequest.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "common/constants/ProtocolNames.h"
#include "common/crypto/Encryption.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/job/MFTTransferInfo.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TransferTestServer.h"

namespace {

using namespace tolv::test;

const std::string kMetaKey = "0123456789abcdef0123456789ABCDEF";
const std::string kMetaIv = "fedcba9876543210";
const std::string kTransferKey = "transfer-key-of-32-bytes-exactly";
const std::string kTransferIv = "transfer-iv-16-b";

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string Base64(const std::string& bytes)
{
    return CEncryption().StringEncryptBase64(bytes);
}

std::string Escaped(const std::string& text)
{
    std::string out;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::wstring Title(const wchar_t* id)
{
    return CStringTable().GetString(id);
}

std::vector<std::string> TextPartNames(const RecordedRequest& request)
{
    std::vector<std::string> names;
    for (const RecordedPart& part : request.parts)
        names.push_back(part.name);
    return names;
}

class TransferServerRequestTest : public CapturedLogTest {
protected:
    // A job whose server-info URL is the test server's path and query.
    std::unique_ptr<TestJob> Job(const std::string& pathAndQuery, bool tls = false)
    {
        auto settings = JobSettings("t-77");
        settings->SetServerInfoUrl(server.Url(pathAndQuery, tls));
        settings->SetCryptKey(kTransferKey);
        settings->SetCryptIV(kTransferIv);
        lastSettings = settings;
        return std::make_unique<TestJob>(settings);
    }
    // Every log the process and the jobs wrote so far.
    std::string AllLogs() const
    {
        std::string all;
        namespace fs = boost::filesystem;
        for (fs::recursive_directory_iterator it(m_logs.path()), end; it != end; ++it)
            if (fs::is_regular_file(it->path()))
                all += ReadWholeFile(it->path().string());
        return all;
    }

    TransferTestServer server;
    ScopedEnv caFile{"SSL_CERT_FILE", TestCa().caFile};
    std::shared_ptr<CPropertyDataBase> lastSettings;
};

TEST_F(TransferServerRequestTest, PlainGetServerInfoSendsTheEnvelopeInOrder)
{
    ASSERT_TRUE(server.started());
    auto job = Job("/job/plain");
    lastSettings->PushPostData(L"zeta", L"last");
    lastSettings->PushPostData(L"alpha", L"first");
    lastSettings->AddCustomHeader(std::string("X-Custom"), std::string("yes"));
    lastSettings->SetCookie("cookie-text");
    lastSettings->SetJSessionId("session-text");
    CTransferError error;
    EXPECT_TRUE(job->SendGetServerInfo(error, false));

    const std::vector<RecordedRequest> records = server.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    const RecordedRequest& request = records[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(TextPartNames(request),
              (std::vector<std::string>{"_action", "_tolvane", "_product", "_transferId", "alpha", "zeta"}));
    EXPECT_EQ(request.Field("_action"), "getServerInfo");
    EXPECT_EQ(request.Field("_tolvane"), "MultiSessionUpload");
    EXPECT_EQ(request.Field("_product"), "MS");
    EXPECT_EQ(request.Field("_transferId"), "t-77");
    EXPECT_EQ(request.Header("Accept"), TRANSFER_SERVER_ACCEPT);
    EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(request.Header("X-Custom"), "yes");
    EXPECT_EQ(request.Header("Cookie"), "session-text");
    EXPECT_EQ(request.decryptedWith, "");

    const std::string basic = ReadJobLog(job->GetLogPath(), "BASIC");
    EXPECT_NE(basic.find("\tgetServerInfo\t" + server.NarrowUrl("/job/plain") + "\r\n"), std::string::npos)
        << basic;
    const std::string http = ReadJobLog(job->GetLogPath(), "HTTP");
    EXPECT_NE(http.find("sendGetServerInfo\r\n\r\n"), std::string::npos);
    EXPECT_NE(http.find("<file_code>0</file_code>"), std::string::npos);
    EXPECT_EQ(AllLogs().find("session-text"), std::string::npos);
}

TEST_F(TransferServerRequestTest, APostDataActionReplacesTheVerbAndGoesLast)
{
    auto job = Job("/job/override");
    lastSettings->PushPostData(L"_action", L"somethingElse");
    CTransferError error;
    EXPECT_TRUE(job->SendGetServerInfo(error, false));
    const RecordedRequest request = server.WaitForRecords(1).at(0);
    EXPECT_EQ(TextPartNames(request),
              (std::vector<std::string>{"_tolvane", "_product", "_transferId", "_action"}));
    EXPECT_EQ(request.Field("_action"), "somethingElse");
}

TEST_F(TransferServerRequestTest, EmptyUrlsSendNothing)
{
    auto settings = JobSettings();
    TestJob job(settings);
    CTransferError error;
    error.SetErrorType(L"untouched");
    EXPECT_TRUE(job.SendGetServerInfo(error, false));
    EXPECT_FALSE(job.SendConnectNas(L"10.0.0.5", L"id", L"pw", error));
    EXPECT_FALSE(job.SendCancelNas(L"10.0.0.5"));
    EXPECT_EQ(error.GetErrorType(), L"untouched");

    auto withUrl = Job("/job/nas");
    EXPECT_FALSE(withUrl->SendConnectNas(L"", L"id", L"pw", error));
    EXPECT_FALSE(withUrl->SendCancelNas(L""));
    EXPECT_EQ(error.GetErrorType(), L"untouched");
    EXPECT_TRUE(server.Records().empty());
}

TEST_F(TransferServerRequestTest, VersionOneEncryptsFieldsAndReplyWithTheTransferPair)
{
    auto job = Job("/job/v1?transferKey=" + Hex(kTransferKey) + "&transferIv=" + Hex(kTransferIv) +
                   "&getServerInfo.code=7");
    lastSettings->IsEncryptMetaData(true);
    CTransferError error;
    EXPECT_FALSE(job->SendGetServerInfo(error, false));
    // The reply was read through AES: its code came out.
    EXPECT_EQ(error.GetStatusCode(), 30007);
    const RecordedRequest request = server.WaitForRecords(1).at(0);
    EXPECT_EQ(request.decryptedWith, "transfer");
    EXPECT_EQ(request.Decoded("_action"), "getServerInfo");
    EXPECT_EQ(request.Decoded("_transferId"), "t-77");
    EXPECT_NE(request.Field("_action"), "getServerInfo");
    EXPECT_EQ(request.Part("_public"), nullptr);
}

TEST_F(TransferServerRequestTest, VersionTwoAsksForTheMetadataPairUnderAnRsaKey)
{
    struct Row {
        const char* name;
        std::function<void(CPropertyDataBase&)> configure;
        bool nasMode;
    };
    const Row rows[] = {
        {"encrypt metadata version 2",
         [](CPropertyDataBase& s) {
             s.IsEncryptMetaData(true);
             s.IsEncryptMetaDataV2(true);
         },
         false},
        {"verify key", [](CPropertyDataBase& s) { s.IsVerifyKey(true); }, false},
        {"NAS mode", [](CPropertyDataBase&) {}, true},
    };
    const std::string receiver(400, 'r'); // a reply longer than one RSA block
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = "/job/rsa" + std::to_string(index++);
        auto job = Job(path + "?getServerInfo.metaKey=" + Escaped(Base64(kMetaKey)) +
                       "&getServerInfo.metaIv=" + Escaped(Base64(kMetaIv)) +
                       "&getServerInfo.receiverId=" + receiver);
        row.configure(*lastSettings);
        lastSettings->PushPostData(L"page", L"1");
        lastSettings->PushMFTExtraData(L"senderId", L"s-1");
        CTransferError error;
        ASSERT_TRUE(job->SendGetServerInfo(error, row.nasMode));
        const unsigned char* key = lastSettings->GetCryptMetaKey();
        const unsigned char* iv = lastSettings->GetCryptMetaIV();
        ASSERT_NE(key, nullptr);
        ASSERT_NE(iv, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(key), 32), kMetaKey);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(iv), 16), kMetaIv);
        EXPECT_EQ(lastSettings->GetMFTExtraData(L"receiverId"), Utf8ToWide(receiver));
        std::vector<RecordedRequest> records = server.Records();
        const RecordedRequest& request = records.back();
        EXPECT_EQ(TextPartNames(request), (std::vector<std::string>{"_action", "_tolvane", "_product",
                                                                    "_transferId", "_public", "page"}));
        EXPECT_EQ(request.decryptedWith, "");
    }
    // The keys never reach a log, not even as the reply's Base64.
    const std::string logs = AllLogs();
    EXPECT_EQ(logs.find(Base64(kMetaKey)), std::string::npos);
    EXPECT_EQ(logs.find(Base64(kMetaIv)), std::string::npos);
    EXPECT_NE(logs.find("<meta_key>********</meta_key>"), std::string::npos);
}

TEST_F(TransferServerRequestTest, MetadataPairIsStoredWhateverTheCode)
{
    struct Row {
        const char* name;
        std::string query;
        bool stored;
        std::string expectedKey;
    };
    const std::string key20 = "abcdefghijklmnopqrst";
    const std::string key40 = kMetaKey + "EXTRA-EXTRA";
    const Row rows[] = {
        {"code 5 with keys: stored, then the failure",
         "getServerInfo.code=5&getServerInfo.metaKey=" + Escaped(Base64(kMetaKey)) +
             "&getServerInfo.metaIv=" + Escaped(Base64(kMetaIv)),
         true, kMetaKey},
        {"a 20-byte key ends in 12 zero bytes",
         "getServerInfo.metaKey=" + Escaped(Base64(key20)) +
             "&getServerInfo.metaIv=" + Escaped(Base64(kMetaIv)),
         true, key20 + std::string(12, '\0')},
        {"a 40-byte key keeps its first 32",
         "getServerInfo.metaKey=" + Escaped(Base64(key40)) +
             "&getServerInfo.metaIv=" + Escaped(Base64(kMetaIv)),
         true, kMetaKey},
        {"no IV: nothing stored", "getServerInfo.metaKey=" + Escaped(Base64(kMetaKey)), false, ""},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto job = Job("/job/meta" + std::to_string(index++) + "?" + row.query);
        lastSettings->IsVerifyKey(true);
        CTransferError error;
        job->SendGetServerInfo(error, false);
        if (!row.stored) {
            EXPECT_EQ(lastSettings->GetCryptMetaKey(), nullptr);
            continue;
        }
        ASSERT_NE(lastSettings->GetCryptMetaKey(), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(lastSettings->GetCryptMetaKey()), 32),
                  row.expectedKey);
    }
    // Outside the RSA case the tags are ignored.
    auto plain = Job("/job/meta-plain?getServerInfo.metaKey=" + Escaped(Base64(kMetaKey)) +
                     "&getServerInfo.metaIv=" + Escaped(Base64(kMetaIv)) + "&getServerInfo.receiverId=r");
    CTransferError error;
    EXPECT_TRUE(plain->SendGetServerInfo(error, false));
    EXPECT_EQ(lastSettings->GetCryptMetaKey(), nullptr);
    EXPECT_EQ(lastSettings->GetMFTExtraData(L"receiverId"), L""); // no sender id
}

// A failing reply that carries key material: the error record, and so the
// transfer-error log and the monitoring report, show it masked.
TEST_F(TransferServerRequestTest, KeyMaterialOfAFailedReplyStaysOutOfTheErrorRecord)
{
    const std::string keys = "getServerInfo.metaKey=" + Escaped(Base64(kMetaKey)) +
                             "&getServerInfo.metaIv=" + Escaped(Base64(kMetaIv));
    const std::string serverKey = "server-public-key-text";
    const std::string body = "<file_code>5</file_code><meta_key>" + Base64(kMetaKey) +
                             "</meta_key><meta_iv>" + Base64(kMetaIv) + "</meta_iv><encrypt_key>" +
                             serverKey + "</encrypt_key>";
    struct Row {
        const char* name;
        std::string query;
        std::int32_t status;
    };
    const Row rows[] = {
        {"code 5", "getServerInfo.code=5&" + keys, 30005},
        {"code that is no number", "getServerInfo.code=x&" + keys, 30000},
        {"HTTP 500", "getServerInfo.status=500&getServerInfo.body=" + Escaped(body), 500},
        {"a key of the server", "getServerInfo.body=" + Escaped(body), 30005},
    };
    // The test server reads its script from the URL, so the URLs hold the
    // keys; they are taken out of the error log before it is searched.
    std::vector<std::string> urls;
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string pathAndQuery = "/job/secret" + std::to_string(index++) + "?" + row.query;
        urls.push_back(server.NarrowUrl(pathAndQuery));
        auto job = Job(pathAndQuery);
        lastSettings->IsEncryptMetaData(true);
        lastSettings->IsEncryptMetaDataV2(true);
        lastSettings->SetMFTServerUrl(L"http://127.0.0.1:9/monitor");
        std::vector<std::shared_ptr<CMFTTransferInfo>> reports;
        job->SetPushMftInfoCallback([&reports](std::shared_ptr<CMFTTransferInfo> record) {
            reports.push_back(record);
            return true;
        });
        CTransferError error;
        ASSERT_FALSE(job->SendGetServerInfo(error, false));
        EXPECT_EQ(error.GetStatusCode(), row.status);
        job->SetTransferError(true, error);
        job->PushMFTTransferStatus(TRANSFER_STATE_ERROR);
        ASSERT_EQ(reports.size(), 1u);

        const std::string record = WideToUtf8(error.GetErrorMessage() + L"\n" + error.GetResponse());
        std::string errorLog = ReadJobLog(job->GetLogPath(), "TRANSFERERROR");
        for (const std::string& url : urls)
            for (auto at = errorLog.find(url); at != std::string::npos; at = errorLog.find(url, at))
                errorLog.erase(at, url.size());
        const std::string report = WideToUtf8(reports[0]->GetString());
        EXPECT_NE(record.find("<meta_key>********</meta_key>"), std::string::npos) << record;
        EXPECT_NE(errorLog.find("<meta_key>********</meta_key>"), std::string::npos) << errorLog;
        EXPECT_NE(report.find("<meta_key>********</meta_key>"), std::string::npos) << report;
        for (const std::string& secret : {Base64(kMetaKey), Base64(kMetaIv), serverKey}) {
            EXPECT_EQ(record.find(secret), std::string::npos) << record;
            EXPECT_EQ(errorLog.find(secret), std::string::npos) << errorLog;
            EXPECT_EQ(report.find(secret), std::string::npos) << report;
        }
    }
}

struct CodeRow {
    const char* name;
    std::string query;
    bool success;
    const wchar_t* type;
    std::int32_t status;
    std::wstring title;
    const char* message; // nullptr: the reply text
    bool confirm;
    bool cancel;
};

TEST_F(TransferServerRequestTest, GetServerInfoCodeTable)
{
    const std::wstring script = Title(L"ID_ERRTITLE_SERVER_SCRIPT_ERROR");
    const std::wstring send = Title(L"ID_ERRTITLE_SEND_INFO_FAIL");
    const CodeRow rows[] = {
        {"code 0", "", true, L"", 0, L"", "", true, false},
        {"customerrorcode 0 over file_code 5", "getServerInfo.code=5&getServerInfo.customcode=0", true, L"",
         0, L"", "", true, false},
        {"empty customerrorcode falls back", "getServerInfo.code=5&getServerInfo.customcode=", false,
         L"GetServerInfo", 30005, script, nullptr, true, false},
        {"999", "getServerInfo.code=999", false, L"GetServerInfo", 30999, script, nullptr, true, false},
        {"2000", "getServerInfo.code=2000", false, L"GetServerInfo", 32000, script, nullptr, true, false},
        {"-1", "getServerInfo.code=-1", false, L"GetServerInfo", 29999, script, nullptr, true, false},
        {"1000 custom, empty confirm",
         "getServerInfo.code=1000&getServerInfo.custommsg=Busy"
         "&getServerInfo.customdetail=Try%20later&getServerInfo.confirm=",
         false, L"Custom", 1000, L"Busy", "Try later", true, false},
        {"1999 custom, FALSE and True",
         "getServerInfo.code=1999&getServerInfo.custommsg=M"
         "&getServerInfo.customdetail=D&getServerInfo.confirm=FALSE&getServerInfo.cancel=True",
         false, L"Custom", 1999, L"M", "D", false, true},
        {"no tag", "getServerInfo.body=hello", false, L"GetServerInfo", 30000, script, "hello", true, false},
        {"code not a number", "getServerInfo.code=abc", false, L"GetServerInfo", 30000, script, nullptr, true,
         false},
        {"code with a blank", "getServerInfo.code=%205", false, L"GetServerInfo", 30000, script, nullptr,
         true, false},
        {"empty code", "getServerInfo.code=", false, L"GetServerInfo", 30000, script, nullptr, true, false},
        {"base + code leaves 32 bits", "getServerInfo.code=2147483647", false, L"GetServerInfo", 30000,
         script, nullptr, true, false},
        {"HTTP 500", "getServerInfo.status=500&getServerInfo.body=broken", false, L"GetServerInfo", 500, send,
         "broken", true, false},
        {"redirect to a file URL", "getServerInfo.status=302&getServerInfo.location=file:///etc/passwd",
         false, L"GetServerInfo", 302, send, nullptr, true, false},
    };
    int index = 0;
    for (const CodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = "/job/code" + std::to_string(index++);
        auto job = Job(path + "?" + row.query);
        CTransferError error;
        EXPECT_EQ(job->SendGetServerInfo(error, false), row.success);
        if (row.success)
            continue;
        EXPECT_EQ(error.GetErrorType(), row.type);
        EXPECT_EQ(error.GetStatusCode(), row.status);
        EXPECT_EQ(error.GetTitle(), row.title);
        EXPECT_EQ(error.GetErrorMessage(), row.message ? Utf8ToWide(row.message) : error.GetResponse());
        EXPECT_EQ(error.GetUrl(), server.Url(path + "?" + row.query));
        EXPECT_EQ(error.GetErrorFunction(), L"getServerInfo");
        EXPECT_EQ(error.IsConfirm(), row.confirm);
        EXPECT_EQ(error.IsCancel(), row.cancel);
    }
    EXPECT_EQ(server.Records().size(), std::size(rows));
    const std::string log = AllLogs();
    EXPECT_NE(log.find("getServerInfo\n\n file_code\t\t\t: 1000\n" + std::string(20, '\t') +
                       "file_custommsg\t\t\t: Busy\n" + std::string(20, '\t') +
                       "file_customdetail\t\t: Try later\n" + std::string(20, '\t') +
                       "file_confirm\t\t\t: \n\n" + std::string(20, '\t') + "custom Error\n"),
              std::string::npos);
    EXPECT_NE(log.find("\t HttpStatusCode : 500Http error\r\n"), std::string::npos);
    EXPECT_NE(log.find("\t Server script error\r\n"), std::string::npos);
}

TEST_F(TransferServerRequestTest, TransportFailuresAndBadBodies)
{
    struct Row {
        const char* name;
        std::string query;
        bool encrypt;
        bool rsa;
        std::int32_t status; // -1: any libcurl code
        const wchar_t* type;
    };
    const Row rows[] = {
        {"dropped connection", "getServerInfo.drop=1", false, false, -1, L"Curl"},
        {"AES body that does not decrypt", "getServerInfo.spoil=1", true, false, 30000, L"GetServerInfo"},
        {"RSA body that does not decrypt", "getServerInfo.spoil=1", false, true, 30000, L"GetServerInfo"},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto job = Job("/job/bad" + std::to_string(index++) + "?transferKey=" + Hex(kTransferKey) +
                       "&transferIv=" + Hex(kTransferIv) + "&" + row.query);
        lastSettings->IsEncryptMetaData(row.encrypt);
        lastSettings->IsVerifyKey(row.rsa);
        CTransferError error;
        EXPECT_FALSE(job->SendGetServerInfo(error, false));
        EXPECT_EQ(error.GetErrorType(), row.type);
        if (row.status >= 0) {
            EXPECT_EQ(error.GetStatusCode(), row.status);
        } else {
            EXPECT_EQ(error.GetTitle(), Title(L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL"));
        }
    }
    // A closed port: a transport failure with its line in the basic log.
    auto settings = JobSettings("t-closed");
    settings->SetServerInfoUrl(L"http://127.0.0.1:1/closed");
    TestJob closed(settings);
    CTransferError error;
    EXPECT_FALSE(closed.SendGetServerInfo(error, false));
    EXPECT_EQ(error.GetErrorType(), L"Curl");
    EXPECT_EQ(error.GetStatusCode(), 7);
    EXPECT_EQ(error.GetResponse(), error.GetErrorMessage());
    EXPECT_NE(ReadJobLog(closed.GetLogPath(), "BASIC").find("\tgetServerInfo Failed\r\n"), std::string::npos);
}

TEST_F(TransferServerRequestTest, RedirectsAreBounded)
{
    struct Row {
        const char* name;
        std::string path;
        bool tls;
        std::size_t requests;
    };
    const Row rows[] = {
        {"the same URL: the first and two repeats", "/self", false, 3},
        {"a chain of new URLs: five followed", "/chain/0", false, 6},
        {"https down to http is refused", "/redirect/302?to=" + Escaped(server.NarrowUrl("/job/x")), true, 1},
    };
    std::size_t before = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto job = Job(row.path, row.tls);
        CTransferError error;
        EXPECT_FALSE(job->SendGetServerInfo(error, false));
        EXPECT_EQ(error.GetStatusCode(), 302);
        EXPECT_EQ(error.GetErrorType(), L"GetServerInfo");
        const std::size_t now = server.WaitForRecords(before + row.requests).size();
        EXPECT_EQ(now - before, row.requests);
        before = now;
    }
}

TEST_F(TransferServerRequestTest, ConnectNasUnderTheMetadataPair)
{
    const std::string keys = "metaKey=" + Hex(kMetaKey) + "&metaIv=" + Hex(kMetaIv);
    auto job = Job("/job/nas?" + keys + "&getServerInfo.metaKey=" + Escaped(Base64(kMetaKey)) +
                   "&getServerInfo.metaIv=" + Escaped(Base64(kMetaIv)));
    lastSettings->PushPostData(L"page", L"not sent");
    CTransferError error;
    ASSERT_TRUE(job->SendGetServerInfo(error, true));
    EXPECT_TRUE(job->SendConnectNas(L"10.1.2.3", L"nas-user", L"nas-secret", error));
    EXPECT_TRUE(job->SendCancelNas(L"10.1.2.3"));

    const std::vector<RecordedRequest> records = server.WaitForRecords(3);
    ASSERT_EQ(records.size(), 3u);
    const RecordedRequest& connect = records[1];
    EXPECT_EQ(connect.decryptedWith, "meta");
    EXPECT_EQ(TextPartNames(connect),
              (std::vector<std::string>{"_action", "_transferId", "_ip", "_id", "_password", "_public"}));
    EXPECT_EQ(connect.Decoded("_action"), "connectNas");
    EXPECT_EQ(connect.Decoded("_password"), "nas-secret");
    EXPECT_NE(connect.Field("_password"), "nas-secret");
    const RecordedRequest& cancel = records[2];
    EXPECT_EQ(TextPartNames(cancel), (std::vector<std::string>{"_action", "_transferId", "_ip", "_public"}));
    EXPECT_EQ(cancel.Decoded("_action"), "cancelNas");

    const std::string logs = AllLogs();
    EXPECT_EQ(logs.find("nas-secret"), std::string::npos);
    EXPECT_EQ(logs.find(Base64(kMetaKey)), std::string::npos);
    const std::string http = ReadJobLog(job->GetLogPath(), "HTTP");
    EXPECT_NE(http.find("connectNas\r\n\r\n"), std::string::npos);
    EXPECT_NE(http.find("cancelNas\r\n\r\n"), std::string::npos);
}

TEST_F(TransferServerRequestTest, ConnectNasCodes)
{
    const std::wstring send = Title(L"ID_ERRTITLE_SEND_INFO_FAIL");
    struct Row {
        const char* name;
        std::string query;
        std::int32_t status;
        bool messageSet;
    };
    const Row rows[] = {
        {"1500 is no custom error", "connectNas.code=1500", 91500, false},
        {"-3", "connectNas.code=-3", 89997, false},
        {"no tag: the request's own form", "connectNas.body=nothing", 90000, false},
        {"HTTP 404", "connectNas.status=404&connectNas.body=gone", 404, true},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without a stored metadata pair the fields go plain.
        auto job = Job("/job/nascode" + std::to_string(index++) + "?" + row.query);
        CTransferError error;
        EXPECT_FALSE(job->SendConnectNas(L"10.1.2.3", L"id", L"pw", error));
        EXPECT_EQ(error.GetErrorType(), L"Nas");
        EXPECT_EQ(error.GetStatusCode(), row.status);
        EXPECT_EQ(error.GetTitle(), send);
        EXPECT_EQ(error.GetErrorFunction(), L"connectNas");
        EXPECT_EQ(error.GetErrorMessage().empty(), !row.messageSet);
        EXPECT_FALSE(error.GetResponse().empty());
        const RecordedRequest request = server.Records().back();
        EXPECT_EQ(request.decryptedWith, "");
        EXPECT_EQ(request.Field("_password"), "pw");
    }
    const std::string log = AllLogs();
    EXPECT_NE(
        log.find("connectNas\t" + server.NarrowUrl("/job/nascode0?connectNas.code=1500") + "\terror\r\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("\t HttpStatusCode : 404\tHttp error\r\n"), std::string::npos);
}

TEST(TransferServerRulesTest, RedirectTargetsAndCodeTexts)
{
    EXPECT_TRUE(AcceptRedirect(L"http://a/x", L"https://a/y", 0));
    EXPECT_TRUE(AcceptRedirect(L"http://a/x", L"HTTP://a/y", 4));
    EXPECT_FALSE(AcceptRedirect(L"http://a/x", L"http://a/y", 5));
    EXPECT_TRUE(AcceptRedirect(L"http://a/x", L"http://a/x", 1));
    EXPECT_FALSE(AcceptRedirect(L"http://a/x", L"http://a/x", 2));
    EXPECT_FALSE(AcceptRedirect(L"http://a/x", L"", 0));
    EXPECT_FALSE(AcceptRedirect(L"http://a/x", L"ftp://a/x", 0));
    EXPECT_FALSE(AcceptRedirect(L"http://a/x", L"file:///etc/passwd", 0));
    EXPECT_FALSE(AcceptRedirect(L"https://a/x", L"http://a/x", 0));

    struct Row {
        const wchar_t* text;
        std::int32_t base;
        bool ok;
        std::int32_t code;
    };
    const Row rows[] = {
        {L"0", 30000, true, 0},
        {L"-1", 30000, true, -1},
        {L"+12", 30000, true, 12},
        {L"", 30000, false, 0},
        {L"-", 30000, false, 0},
        {L"12a", 30000, false, 0},
        {L" 1", 30000, false, 0},
        {L"2147453647", 30000, true, 2147453647},
        {L"2147453648", 30000, false, 0},
        {L"-2147483648", 0, true, -2147483647 - 1},
        {L"99999999999999999999", 0, false, 0},
    };
    for (const Row& row : rows) {
        std::int32_t code = 0;
        EXPECT_EQ(ReadResultCode(row.text, row.base, code), row.ok) << WideToUtf8(row.text);
        if (row.ok) {
            EXPECT_EQ(code, row.code);
        }
    }
    EXPECT_EQ(MaskReplySecrets(L"<file_code>0</file_code><meta_key>AAA</meta_key><meta_iv>BB</meta_iv>"),
              L"<file_code>0</file_code><meta_key>********</meta_key><meta_iv>********</meta_iv>");
}

} // namespace

namespace {

TEST_F(TransferServerRequestTest, AJobThreadAsksOverHttpsUnderAnRsaKeyOnTheEngineStack)
{
    auto job = Job("/job/on-thread?getServerInfo.metaKey=" + Escaped(Base64(kMetaKey)) +
                       "&getServerInfo.metaIv=" + Escaped(Base64(kMetaIv)),
                   true);
    job->body = [](TestJob& self, bool, bool) {
        CTransferError error;
        self.Event(self.SendGetServerInfo(error, true) ? "accepted" : "refused");
    };
    ASSERT_TRUE(job->Run(false, false));
    ASSERT_TRUE(job->join());
    EXPECT_EQ(job->Events(), (std::vector<std::string>{"accepted"}));
    EXPECT_NE(lastSettings->GetCryptMetaKey(), nullptr);
    EXPECT_EQ(server.WaitForRecords(1).at(0).scheme, "https");
}

} // namespace

namespace {

// The routine as a per-file verb uses it: the thread's own handle, its own
// parts after the post data, the public key last, a second key pair.
TEST_F(TransferServerRequestTest, PerFileVerbsAddTheirPartsAndReuseTheirHandle)
{
    auto job = Job("/unused");
    lastSettings->PushPostData(L"page", L"1");
    auto handle = std::make_shared<CTolvCURL>("", 10, 60, false, "", "", true);
    TransferServerVerb verb;
    verb.url = server.Url("/file/info");
    // A verb the test server answers under the request's RSA key.
    verb.action = L"getServerInfo";
    verb.sendsTolvane = true;
    verb.sendsProduct = true;
    verb.fields = {{L"_fileId", L"f-1"}};
    verb.afterPostData = {{L"own", L"2"}};
    verb.publicKeyPlace = TransferServerVerb::PublicKeyPlace::Last;
    verb.reply = TransferServerVerb::ReplyMode::Rsa;
    verb.handle = handle;
    verb.handleTimeoutSecond = 30;
    verb.errorType = L"GetFileInfo";
    verb.base = 40000;
    verb.logName = L"getFileInfo";
    int attempts = 0;
    verb.prepareAttempt = [&attempts](CTolvCURL& curl, CTransferError&) {
        ++attempts;
        curl.SetPostData(L"_isAttachFile", std::wstring(L"1"), true);
        return true;
    };
    CTransferError error;
    EXPECT_TRUE(SendTransferServerRequest(*job, verb, error).success);
    EXPECT_EQ(attempts, 1);
    const RecordedRequest request = server.WaitForRecords(1).at(0);
    EXPECT_EQ(TextPartNames(request), (std::vector<std::string>{"_action", "_tolvane", "_product", "_fileId",
                                                                "page", "own", "_isAttachFile", "_public"}));

    // A verb that asks to send again (counted as a redirect) gets a second pass.
    int passes = 0;
    verb.onCode = [&passes](std::int32_t, const CCodeParser&) {
        return ++passes == 1 ? TransferServerVerb::CodeDecision::Resend
                             : TransferServerVerb::CodeDecision::Judge;
    };
    EXPECT_TRUE(SendTransferServerRequest(*job, verb, error).success);
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(server.WaitForRecords(3).size(), 3u);
    verb.onCode = nullptr;

    // A hook that refuses ends the request before anything is sent.
    verb.prepareAttempt = [](CTolvCURL&, CTransferError& refused) {
        refused.SetStatusCode(20001);
        return false;
    };
    EXPECT_FALSE(SendTransferServerRequest(*job, verb, error).success);
    EXPECT_EQ(error.GetStatusCode(), 20001);
    EXPECT_EQ(server.Records().size(), 3u);

    // A slice verb's failed exchange asks for confirmation under its own title.
    verb.prepareAttempt = nullptr;
    verb.url = L"http://127.0.0.1:1/closed";
    verb.transportTitleId = L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL";
    verb.transportSetsConfirm = true;
    error.SetConfirm(false);
    EXPECT_FALSE(SendTransferServerRequest(*job, verb, error).success);
    EXPECT_TRUE(error.IsConfirm());
    EXPECT_EQ(error.GetTitle(), Title(L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL"));
}

} // namespace
