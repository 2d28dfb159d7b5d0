/*
 * Pins down how CPropertyDataBase stores, derives, reads and writes the settings of a transfer.
 * The first tests use setters and getters directly; the JSON tests feed text through Load and
 * inspect what MakeJsonFromPropertyData writes in its storage form (false) or log form (true). The
 * file tests send settings through SaveToFile and LoadFromFile in a temporary folder. Whole
 * objects are compared by their JSON text, so a comparison sees just the keys that the chosen form
 * writes, and the developer log switch adds keys to it.
 */
#include "common/settings/PropertyDataBase.h"
#include "common/constants/ConfigNames.h"
#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <unistd.h>

using tolv::test::ReadWholeFile;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

// Gives the settings as one string, so a test can compare two states or search for a piece of text
// without going through the keys.
std::wstring JsonText(CPropertyDataBase& settings, bool logForm)
{
    WDocument document;
    settings.MakeJsonFromPropertyData(document, logForm);
    return WriteJson(document);
}

WDocument Form(CPropertyDataBase& settings, bool logForm)
{
    WDocument document;
    settings.MakeJsonFromPropertyData(document, logForm);
    return document;
}

// A parse error is recorded as a failure of the calling test but does not stop it. The returned
// value is that of LoadFromJson, and false does not mean that nothing was stored:
// ReadsOnlyTheKeysPresent gets false for a document whose uss value is taken.
bool Load(CPropertyDataBase& settings, const wchar_t* json)
{
    WDocument document;
    document.Parse(json);
    EXPECT_FALSE(document.HasParseError()) << json;
    return settings.LoadFromJson(document);
}

TEST(PropertyDataBase, FreshObjectHasDefaults)
{
    CPropertyDataBase settings;
    EXPECT_EQ(settings.GetTransferName(), "MS");
    EXPECT_EQ(settings.GetCharset(), "UTF-8");
    EXPECT_EQ(settings.GetUserAgent(), "TOLVANE");
    EXPECT_EQ(settings.GetDownloadType(), "direct");
    EXPECT_EQ(settings.GetTransferBufferSize(), 16384);
    EXPECT_EQ(settings.GetUploadSliceSize(), 2097152);
    EXPECT_EQ(settings.GetDownloadSliceSize(), 2097152);
    EXPECT_EQ(settings.GetUploadSessionCount(), 16);
    EXPECT_EQ(settings.GetDownloadSessionCount(), 16);
    EXPECT_EQ(settings.GetAttachFileSize(), -1);
    EXPECT_EQ(settings.GetConnectTimeoutSecond(), 10);
    EXPECT_EQ(settings.GetSocketTimeoutSecond(), 60);
    EXPECT_EQ(settings.GetLowSpeedTimeoutSecond(), 60);
    EXPECT_EQ(settings.GetRetryTransferCount(), 10);
    EXPECT_EQ(settings.GetRetryTransferDelay(), 5);
    EXPECT_EQ(settings.GetMFTSendingInterval(), 5000);
    EXPECT_EQ(settings.GetTransferStatusDelay(), 200);
    EXPECT_EQ(settings.GetSpeedCheckTimeoutSecond(), 2);
    EXPECT_EQ(settings.GetSpeedCheckTime(), 1500);
    EXPECT_EQ(settings.GetUploadDiscount(), -1);
    EXPECT_EQ(settings.GetDownloadDiscount(), -1);
    EXPECT_EQ(settings.GetLimiteWriteBufferSize(), 209715200u);
    EXPECT_EQ(settings.GetCalculatedLimitRate(), 0);
    EXPECT_TRUE(settings.GetAutoSetting());
    EXPECT_TRUE(settings.IsHighSpeed());
    EXPECT_TRUE(settings.UseYelTransferServerInfoAction());
    // The switches are joined into one condition, so a single one that starts switched on fails
    // the check.
    EXPECT_FALSE(settings.GetBasicLog() || settings.GetHttpLog() || settings.GetDebugLog() ||
                 settings.GetMFTTransferLog() || settings.GetDeveloperLog());
    EXPECT_EQ(settings.GetDuplicationFile(), DUPLICATION_FILE_NUMBERING);
    EXPECT_EQ(settings.GetTransferMode(), TRANSFER_MODE_PLAIN);

    char cwd[PATH_MAX];
    // Stops the test on failure, because the buffer would hold no valid path for the comparison
    // that follows.
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(settings.GetResumeInfoPath(), Utf8ToWide(cwd));
    EXPECT_FALSE(settings.GetTransferStartTime().is_special());

    const unsigned char zeros[AES_KEY_LENGTH] = {};
    EXPECT_EQ(std::memcmp(settings.GetCryptKey(), zeros, AES_KEY_LENGTH), 0);
    EXPECT_EQ(std::memcmp(settings.GetCryptIV(), zeros, AES_IV_LENGTH), 0);
    // The meta key and IV are null pointers until they are set, whereas GetCryptKey and GetCryptIV
    // return a readable buffer from the start. Callers have to allow for that difference.
    EXPECT_EQ(settings.GetCryptMetaKey(), nullptr);
    EXPECT_EQ(settings.GetCryptMetaIV(), nullptr);
    ASSERT_NE(settings.GetKeldaECMUploadInfo(), nullptr);

    // A fresh settings object already carries speed bands, unlike a default-constructed
    // CSpeedCheckData, whose lists are empty.
    const CSpeedCheckData bands = settings.GetSpeedCheckData();
    EXPECT_EQ(bands.GetSessionCount(0.5), 30);
    EXPECT_EQ(bands.GetSessionCount(50), 20);
    EXPECT_EQ(bands.GetSliceSize(100), 2);
}

TEST(PropertyDataBase, LimitRateDivideSessionCount)
{
    struct Case {
        std::int32_t limitRate;
        std::int32_t sessions;
        std::int32_t expected;
    };
    // The limit is multiplied by 1024 before it is divided. For 3000000 the product is 3072000000,
    // above INT32_MAX, yet the share of 16 sessions is 192000000 and fits, so the product needs a
    // wider type and the range check belongs after the division.
    const Case cases[] = {
        {100, 3, 34133},           // 102400 / 3, truncated
        {0, 16, 0},                // no limit stays no limit
        {3000000, 16, 192000000},  // 3000000 * 1024 does not fit 32 bits
        {INT32_MAX, 1, INT32_MAX}, // beyond the result type: the largest rate
        {100, 0, 102400},          // no session yet: the whole limit, no division by zero
        {100, -2, 102400},
    };
    for (const Case& c : cases) {
        CPropertyDataBase settings;
        settings.SetLimitRate(c.limitRate);
        EXPECT_EQ(settings.LimitRateDivideSessionCount(c.sessions), c.expected)
            << c.limitRate << " / " << c.sessions;
        // The method also stores its result: the getter, 0 on a fresh object, now gives the same
        // share.
        EXPECT_EQ(settings.GetCalculatedLimitRate(), c.expected);
    }
}

TEST(PropertyDataBase, SocketTimeoutGrowsWithBytes)
{
    struct Case {
        std::int32_t secondsPerBlock;
        std::uint64_t blockSize;
        std::uint64_t bytes;
        std::int32_t expected;
    };
    // The byte count is divided into blocks, rounded up, and multiplied by the seconds per block;
    // the larger of that and the plain time-out wins. Ten blocks and one byte make 11 blocks, so
    // 11 * 10 = 110 beats 60. If either the seconds or the block size is 0, the plain 60 stays,
    // which also avoids a division by zero. In the last case the product would pass even 64 bits,
    // so it has to be capped without wrapping round.
    const Case cases[] = {
        {10, 1048576, 5 * 1048576ull, 60},       // 50 s is less than the plain time-out
        {10, 1048576, 10 * 1048576ull + 1, 110}, // 11 blocks, rounded up
        {0, 1048576, 100 * 1048576ull, 60},      {10, 0, 100 * 1048576ull, 60},
        {10, 1, UINT64_MAX, INT32_MAX}, // too many seconds for the result type
    };
    for (const Case& c : cases) {
        CPropertyDataBase settings;
        settings.SetSocketTimeoutSecond(60);
        settings.SetSocketTimeoutSecondsPerBytes(c.secondsPerBlock);
        settings.SetSocketTimeoutBytes(c.blockSize);
        // This overload takes the byte count; the one without an argument gives the plain
        // time-out.
        EXPECT_EQ(settings.GetSocketTimeoutSecond(c.bytes), c.expected) << c.bytes;
    }
}

TEST(PropertyDataBase, ServerInfoUrls)
{
    CPropertyDataBase settings;
    EXPECT_EQ(settings.GetServerInfoUrl(0), L"");

    // A JSON array is stored without its empty and repeated entries and comes out in sorted order,
    // so four entries become a and b. The index wraps round: 2 with two URLs gives the first
    // again, which lets a caller count upwards without knowing how many there are.
    settings.SetServerInfoUrl(L"[\"b\", \"\", \"a\", \"b\"]");
    EXPECT_EQ(settings.GetServerInfoUrl(0), L"a");
    EXPECT_EQ(settings.GetServerInfoUrl(1), L"b");
    EXPECT_EQ(settings.GetServerInfoUrl(2), L"a");

    CPropertyDataBase plain;
    plain.SetServerInfoUrl(L"https://files.example/info?x=1");
    // An empty string does not clear the URL set before it. Text that is not JSON, as in the line
    // above, is taken whole as a single URL, so each index gives the same one.
    plain.SetServerInfoUrl(L"");
    EXPECT_EQ(plain.GetServerInfoUrl(0), L"https://files.example/info?x=1");
    EXPECT_EQ(plain.GetServerInfoUrl(1), L"https://files.example/info?x=1");

    CPropertyDataBase quoted;
    // A JSON string is unwrapped, so the quotes do not become part of the URL.
    quoted.SetServerInfoUrl(L"\"https://q.example\"");
    EXPECT_EQ(quoted.GetServerInfoUrl(0), L"https://q.example");
}

TEST(PropertyDataBase, KeyAndIvTakeOnlyTheirLength)
{
    CPropertyDataBase settings;
    const std::string key(32, 'k');
    settings.SetCryptKey(key);
    // A key that is one byte short or one byte long is ignored as a whole, neither padded nor cut,
    // and the earlier key stays in place.
    settings.SetCryptKey(std::string(31, 'x'));
    settings.SetCryptKey(std::string(33, 'x'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(settings.GetCryptKey()), 32), key);

    const std::string iv(16, 'i');
    settings.SetCryptIV(iv);
    settings.SetCryptIV(std::string(15, 'x'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(settings.GetCryptIV()), 16), iv);

    unsigned char metaKey[32];
    // The fill is non-zero, so the later write of 0 to the first byte would show through if the
    // settings had kept the pointer.
    std::memset(metaKey, 7, sizeof(metaKey));
    settings.SetCryptMetaKey(metaKey);
    metaKey[0] = 0; // the settings keep their own copy
    ASSERT_NE(settings.GetCryptMetaKey(), nullptr);
    EXPECT_EQ(settings.GetCryptMetaKey()[0], 7);
}

TEST(PropertyDataBase, MapsAndSetsReplaceAndOrder)
{
    CPropertyDataBase settings;
    settings.PushPostData(L"name", L"first");
    // Pushing a name again replaces its value, so the map ends with one entry.
    settings.PushPostData(L"name", L"second");
    EXPECT_EQ(settings.GetPostData(), (CPropertyDataBase::WideMap{{L"name", L"second"}}));

    settings.PushMFTExtraData(L"k", L"v");
    EXPECT_EQ(settings.GetMFTExtraData(L"k"), L"v");
    // A missing key gives an empty string, which by itself cannot be told from a key stored with
    // an empty value.
    EXPECT_EQ(settings.GetMFTExtraData(L"missing"), L"");
    settings.ClearMFTExtraData();
    EXPECT_TRUE(settings.GetMFTExtraData().empty());

    settings.AddCustomHeader(std::wstring(L"X-N\u00e4me"), std::wstring(L"w"));
    settings.AddCustomHeader(std::string("X-N\xc3\xa4me"), std::string("n"));
    EXPECT_EQ(settings.GetCustomHader(), (CPropertyDataBase::NarrowMap{{"X-N\xc3\xa4me", "n"}}));

    settings.SetNoProxyDomain("b");
    settings.SetNoProxyDomain("");
    // The text is kept as one entry and not split at the comma. With the empty string ignored, the
    // set holds two entries, in sorted order.
    settings.SetNoProxyDomain("a,c");
    EXPECT_EQ(settings.GetNoProxyDomain(), (std::set<std::string>{"a,c", "b"}));
}

TEST(PropertyDataBase, EcmOptionsAreSharedAndTitleIsSetOnce)
{
    CPropertyDataBase settings;
    auto shared = std::make_shared<CKeldaECMUploadInfo>();
    shared->SetAuthSettingUrl(L"https://ecm/auth");
    settings.SetKeldaECMUploadInfo(shared);
    // A null pointer is ignored, so the object set before stays and GetKeldaECMUploadInfo can
    // still be dereferenced.
    settings.SetKeldaECMUploadInfo(std::shared_ptr<CKeldaECMUploadInfo>());
    EXPECT_EQ(settings.GetKeldaECMUploadInfo(), shared);

    // This overload writes into the object already held instead of making a new one, so the
    // changes show through shared and its auth URL survives. The second call overwrites the zip
    // flag, but the title keeps its first value.
    settings.SetKeldaECMUploadInfo("user", L"https://ecm/regfol", L"first", true, false);
    settings.SetKeldaECMUploadInfo("user", L"https://ecm/regfol", L"second", true, true);
    EXPECT_EQ(shared->GetDocTitle(), L"first");
    EXPECT_EQ(shared->GetAuthSettingUrl(), L"https://ecm/auth");
    EXPECT_TRUE(shared->IsAvailableZipUpload());
}

TEST(PropertyDataBaseJson, LogLevelOnlySwitchesOn)
{
    struct Case {
        const wchar_t* json;
        bool basic, http, debug, mft, developer;
    };
    // The level is a sum of bits: 1 switches on both the basic and the HTTP log, 2 the debug log,
    // 4 the MFT log and 65536 the developer log. So 3 = 1 + 2 gives basic, HTTP and debug, while 5
    // = 4 + 1 gives MFT, basic and HTTP but not debug. The number may also arrive as a string.
    const Case cases[] = {
        {L"{\"logLevel\":3}", true, true, true, false, false},
        {L"{\"logLevel\":4}", false, false, false, true, false},
        {L"{\"logLevel\":65536}", false, false, false, false, true},
        {L"{\"logLevel\":\"5\"}", true, true, false, true, false},
    };
    for (const Case& c : cases) {
        CPropertyDataBase settings;
        Load(settings, c.json);
        EXPECT_EQ(settings.GetBasicLog(), c.basic) << c.json;
        EXPECT_EQ(settings.GetHttpLog(), c.http) << c.json;
        EXPECT_EQ(settings.GetDebugLog(), c.debug) << c.json;
        EXPECT_EQ(settings.GetMFTTransferLog(), c.mft) << c.json;
        EXPECT_EQ(settings.GetDeveloperLog(), c.developer) << c.json;
    }

    CPropertyDataBase on;
    on.SetBasicLog(true);
    on.SetDeveloperLog(true);
    // A level of 0 has no bit set and clears nothing. Switching a log off therefore takes its
    // setter, not a loaded document.
    Load(on, L"{\"logLevel\":0}");
    EXPECT_TRUE(on.GetBasicLog());
    EXPECT_TRUE(on.GetDeveloperLog());
}

TEST(PropertyDataBaseJson, ReadsOnlyTheKeysPresent)
{
    CPropertyDataBase settings;
    // The slice sizes and session counts are written only while the developer log is on. Without
    // this line the comparisons below would not notice a change to them.
    settings.SetDeveloperLog(true);
    const std::wstring before = JsonText(settings, false);

    // The null usc and the unknown key change nothing, while uss is stored although the result is
    // false.
    EXPECT_FALSE(Load(settings, L"{\"uss\":4194304, \"usc\":null, \"unknown\":1}"));
    EXPECT_EQ(settings.GetUploadSliceSize(), 4194304);
    // Puts back the one value that was meant to change, so that equal text shows that no other
    // written value moved.
    settings.SetUploadSliceSize(2097152);
    EXPECT_EQ(JsonText(settings, false), before);

    // Not an object: nothing changes.
    WDocument array;
    array.Parse(L"[{\"uss\":1}]");
    EXPECT_FALSE(settings.LoadFromJson(array));
    EXPECT_EQ(JsonText(settings, false), before);

    // The single band gives no bounds and so runs from 0 to 99999. It replaces the default session
    // bands, and speed 50 now gives 3 instead of 20.
    EXPECT_TRUE(Load(settings, L"{\"speedCheckData\":{\"speedCheckSessionInfo\":[{\"value\":3}]}}"));
    EXPECT_EQ(settings.GetSpeedCheckData().GetSessionCount(50), 3);
}

TEST(PropertyDataBaseJson, StorageAndLogForms)
{
    CPropertyDataBase settings;
    const WDocument fresh = Form(settings, false);
    // These two keys are written even when their value is empty, so a reader of the storage form
    // can rely on finding them.
    EXPECT_EQ(std::wstring(fresh[L"whiteList"].GetString()), L"");
    EXPECT_EQ(std::wstring(fresh[L"proxyUserID"].GetString()), L"");
    EXPECT_TRUE(fresh[L"speedCheckSessionInfo"].IsArray());
    EXPECT_EQ(fresh[L"speedCheckSessionInfo"].Size(), 4u);
    EXPECT_EQ(fresh[L"speedCheckSliceInfo"].Size(), 1u);
    // Each of these keys depends on something: the ECM block and the agent version on having been
    // set, transferId on the log form, uss and origin on the developer log.
    for (const wchar_t* absent : {L"keldaECMUpload", L"agentVersion", L"transferId", L"uss", L"origin"}) {
        EXPECT_FALSE(fresh.HasMember(absent)) << absent;
    }

    settings.SetNoProxyDomain("b");
    settings.SetNoProxyDomain("a");
    settings.SetTransferId("T-1");
    // Called with an argument, this is the setter of the switch, despite a name that reads like a
    // query.
    settings.IsPreSignedUrl(true);
    const WDocument log = Form(settings, true);
    // The domains are joined in the sorted order of their set, not in the order in which they were
    // added.
    EXPECT_EQ(std::wstring(log[L"whiteList"].GetString()), L"a, b");
    EXPECT_EQ(std::wstring(log[L"transferId"].GetString()), L"T-1");
    EXPECT_TRUE(log[L"isPreSignedUrl"].GetBool());
    EXPECT_TRUE(log[L"isHighSpeed"].GetBool());
    // The log form leaves out the proxy user and the speed bands, which the storage form above
    // does contain. The slice size is still absent, because the developer log is off.
    for (const wchar_t* absent : {L"proxyUserID", L"speedCheckSessionInfo", L"speedCheckSliceInfo", L"uss"}) {
        EXPECT_FALSE(log.HasMember(absent)) << absent;
    }

    settings.SetDeveloperLog(true);
    const WDocument developer = Form(settings, true);
    for (const wchar_t* key : {L"origin", L"referer", L"uss", L"dss", L"usc", L"dsc", L"optimizationSession",
                               L"checkOptimizationSessionTime", L"optimizationSessionCount",
                               L"attachFileSize", L"multiAdapter", L"viaTransfer"}) {
        EXPECT_TRUE(developer.HasMember(key)) << key;
    }

    settings.SetKeldaECMUploadInfo("ecm-user", L"https://ecm/regfol", L"Title", true, false);
    settings.SetAgentVersion(L"2.3.4.544");
    const WDocument withEcm = Form(settings, false);
    ASSERT_TRUE(withEcm[L"keldaECMUpload"].IsObject());
    EXPECT_EQ(std::wstring(withEcm[L"keldaECMUpload"][L"user"].GetString()), L"ecm-user");
    EXPECT_EQ(std::wstring(withEcm[L"agentVersion"].GetString()), L"2.3.4.544");
}

TEST(PropertyDataBaseJson, NoFormCarriesSecrets)
{
    CPropertyDataBase settings;
    // 65543 is 65536 + 4 + 2 + 1, which turns on each log switch, so the developer keys are part
    // of the text that is searched.
    Load(settings, L"{\"cookie\":\"SECRET-COOKIE\", \"JSessionId\":\"SECRET-SESSION\","
                   L" \"proxyPassword\":\"SECRET-PROXY\", \"logLevel\":65543}");
    // Confirms that the values really were loaded. Otherwise the search below would pass simply
    // because there was nothing to find.
    ASSERT_EQ(settings.GetCookie(), "SECRET-COOKIE");
    ASSERT_EQ(settings.GetProxyPassword(), "SECRET-PROXY");
    settings.SetCryptKey(std::string(32, 'K'));
    settings.SetCryptIV(std::string(16, 'V'));
    // Only the first 22 bytes are listed; the language sets the other ten to 0. That still leaves
    // a run longer than the eight letters searched for.
    const unsigned char meta[32] = {'M', 'M', 'M', 'M', 'M', 'M', 'M', 'M', 'M', 'M', 'M',
                                    'M', 'M', 'M', 'M', 'M', 'M', 'M', 'M', 'M', 'M', 'M'};
    settings.SetCryptMetaKey(meta);
    settings.SetCryptMetaIV(meta);

    for (bool logForm : {false, true}) {
        const std::wstring text = JsonText(settings, logForm);
        // Key names are searched for as well as values, so a form that wrote an empty cookie entry
        // would fail too.
        for (const wchar_t* secret :
             {L"SECRET", L"KKKKKKKK", L"VVVVVVVV", L"MMMMMMMM", L"cookie", L"JSessionId", L"proxyPassword"}) {
            EXPECT_EQ(text.find(secret), std::wstring::npos) << secret << " in " << logForm;
        }
    }
}

// The test framework builds a new fixture for each test, so each gets its own temporary folder and
// may use the same file name as another.
class PropertyDataBaseFile : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return dir.file(name); }
    TempDir dir;
};

// The settings of a request, saved as the agent's settings file and loaded
// into a fresh object, come back unchanged.
TEST_F(PropertyDataBaseFile, SavedSettingsLoadBackEqual)
{
    // Values such as charset, uss, usc and autoSetting differ from the defaults of a fresh object,
    // so a key dropped while saving or loading comes back as its default and breaks the
    // comparison.
    const wchar_t* request =
        L"{\"transferName\":\"Box\", \"charset\":\"EUC-KR\", \"userAgent\":\"agent/1\","
        L" \"browserInfo\":\"Firefox \u00e9\", \"downloadType\":\"relay\", \"transferBufferSize\":65536,"
        L" \"uss\":4194304, \"dss\":8388608, \"attachFileSize\":1024, \"usc\":4, \"dsc\":6,"
        L" \"autoSetting\":false, \"optimizationSession\":true, \"checkOptimizationSessionTime\":3000,"
        L" \"optimizationSessionCount\":2, \"limitRate\":512, \"connectTimeoutSecond\":11,"
        L" \"socketTimeoutSecond\":61, \"socketTimeoutSecondsPerBytes\":3, \"socketTimeoutBytes\":1048576,"
        L" \"lowSpeedTimeoutSecond\":62, \"useProxy\":true, \"proxyUserID\":\"proxy-user\","
        L" \"integritySlice\":\"md5\", \"integrityFile\":\"sha1\", \"downloadIntegrity\":true,"
        L" \"downloadIntegrityFile\":true, \"logLevel\":65543, "
        L"\"resumeInfoPath\":\"/var/tmp/r\u00e9sum\u00e9\","
        L" \"transferStatusDelay\":300, \"speedCheckTimeout\":4, \"speedCheckTime\":900,"
        L" \"retryTransferCount\":3, \"retryTransferDelay\":7, \"disableClientIO\":true,"
        L" \"disableServerIO\":true, \"disableDB\":true, \"limiteWriteBufferSize\":104857600,"
        L" \"multiAdapter\":true, \"viaTransfer\":true, \"checkAnotherProcess\":true,"
        L" \"useSendTransferCompleted\":true, \"mtInterval\":2500,"
        L" \"speedCheckData\":{\"speedCheckSessionInfo\":[{\"minMBytePerSecond\":0,"
        L"\"maxMBytePerSecond\":5,\"value\":8},{\"minMBytePerSecond\":6,\"maxMBytePerSecond\":0,"
        L"\"value\":12}],\"speedCheckSliceInfo\":[{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":50,"
        L"\"value\":4}]}}";

    CPropertyDataBase original;
    ASSERT_TRUE(Load(original, request));
    original.SetOrigin("https://origin.example");
    original.SetReferer("https://origin.example/page");
    original.SetMaxFileCount(1000);
    original.SetMaxTotalFileSize(UINT64_MAX);
    // Replaces the smaller value from the request. A double cannot hold UINT64_MAX - 1 exactly, so
    // a detour through floating point on the way to the file or back would change it.
    original.SetLimiteWriteBufferSize(UINT64_MAX - 1);
    original.SetNoProxyDomain("intranet.example");
    original.SetNoProxyDomain("10.0.0.1");
    original.SetKeldaECMUploadInfo("ecm-user", L"https://ecm/regfol", L"Doc", true, true);
    original.GetKeldaECMUploadInfo()->SetAuthSettingUrl(L"https://ecm/auth");
    original.SetAgentVersion(TOLVANE_VERSION);

    // The path runs through a subfolder, agent, which the test itself does not create before
    // saving.
    const std::string path = File(std::string("agent/") + PROPERTYDATA_FILE_NAME);
    original.SaveToFile(Utf8ToWide(path));
    const std::string text = ReadWholeFile(path);
    ASSERT_FALSE(text.empty());
    // Searching backwards from position 0 can match only at the start, so this checks the opening
    // of the file: indented by four spaces, with transferName as the first key.
    EXPECT_EQ(text.rfind("{\n    \"transferName\": \"Box\",\n", 0), 0u) << text;
    // The accented letter is in the file as its two UTF-8 bytes, not as an escape sequence.
    EXPECT_NE(text.find("Firefox \xc3\xa9"), std::string::npos);

    CPropertyDataBase loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path));
    // The developer switch has no key of its own; with it on, the comparison
    // covers the developer-only keys as well.
    ASSERT_FALSE(loaded.GetDeveloperLog());
    loaded.SetDeveloperLog(true);
    EXPECT_EQ(JsonText(loaded, false), JsonText(original, false));

    EXPECT_EQ(loaded.GetLimiteWriteBufferSize(), UINT64_MAX - 1);
    EXPECT_EQ(loaded.GetNoProxyDomain(), original.GetNoProxyDomain());
    EXPECT_EQ(loaded.GetKeldaECMUploadInfo()->GetDocTitle(), L"Doc");
    // The bands are those of the request: 100 lies in the open-ended one that starts at 6, hence
    // 12, and 20 lies in the slice band from 0 to 50, hence 4.
    EXPECT_EQ(loaded.GetSpeedCheckData().GetSessionCount(100), 12);
    EXPECT_EQ(loaded.GetSpeedCheckData().GetSliceSize(20), 4);
    EXPECT_EQ(loaded.GetUploadSessionCount(), 4);
    EXPECT_TRUE(loaded.GetHttpLog());
}

TEST_F(PropertyDataBaseFile, FileThatIsNoSettingsObjectChangesNothing)
{
    struct Case {
        const char* name;
        const char* content; // nullptr: no file
    };
    // Parsing is strict: a trailing comma or a comment refuses the whole file, even though a
    // readable uss comes before it. Well-formed JSON is refused too when its root is not an
    // object.
    const Case cases[] = {
        {"missing", nullptr},
        {"not JSON", "logLevel = 3"},
        {"trailing comma", "{\"uss\": 1,}"},
        {"comment", "{\"uss\": 1 /* slice */}"},
        {"array root", "[{\"uss\": 1}]"},
        {"number root", "42"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        const std::string path = File(std::string(c.name) + ".conf");
        // The null entry writes nothing, so that the path stays without a file.
        if (c.content != nullptr) {
            WriteWholeFile(path, c.content);
        }
        CPropertyDataBase settings;
        const std::wstring before = JsonText(settings, false);
        EXPECT_FALSE(settings.LoadFromFile(path)) << c.name;
        EXPECT_EQ(JsonText(settings, false), before) << c.name;
    }

    CPropertyDataBase settings;
    // On Linux, opening a folder for reading can succeed and fail only at the first read, so a
    // check of the open alone would not be enough.
    EXPECT_FALSE(settings.LoadFromFile(dir.path())); // a folder
}

TEST_F(PropertyDataBaseFile, LoadsSwitchesFromFile)
{
    const std::string path = File(PROPERTYDATA_FILE_NAME);
    // The level in a file is read bit by bit as in LogLevelOnlySwitchesOn: 3 lacks the bit 4, so
    // the MFT log stays off.
    WriteWholeFile(path, "{\"logLevel\": 3, \"uss\": 4194304}");
    CPropertyDataBase settings;
    ASSERT_TRUE(settings.LoadFromFile(path));
    EXPECT_TRUE(settings.GetBasicLog() && settings.GetHttpLog() && settings.GetDebugLog());
    EXPECT_FALSE(settings.GetMFTTransferLog());
    EXPECT_EQ(settings.GetUploadSliceSize(), 4194304);
}

TEST_F(PropertyDataBaseFile, SaveToFileReplacesOldContentAndStopsWhenFolderCannotBeMade)
{
    const std::string path = File(PROPERTYDATA_FILE_NAME);
    // The old content is much longer than the new. If saving did not cut the file, leftover spaces
    // and a second {} would follow the new object, and the strict parser would refuse the file on
    // loading.
    WriteWholeFile(path, std::string(10000, ' ') + "{}");
    CPropertyDataBase settings;
    settings.SetTransferName("Short");
    settings.SaveToFile(Utf8ToWide(path));
    CPropertyDataBase loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path));
    EXPECT_EQ(loaded.GetTransferName(), "Short");

    // A plain file where the folder should be: nothing is written.
    const std::string blocker = File("blocker");
    WriteWholeFile(blocker, "keep");
    // The path treats a plain file as a folder. SaveToFile reports nothing here, so the test looks
    // at the effect: the call returns and the file keeps its content.
    settings.SaveToFile(Utf8ToWide(blocker + "/" + PROPERTYDATA_FILE_NAME));
    EXPECT_EQ(ReadWholeFile(blocker), "keep");
}

} // namespace
