#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/crypto/Encryption.h"
#include "common/util/TextConversion.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"
#include "tests/support/LogFixtures.h"

namespace {

template <typename Record> std::unique_ptr<Record> Loaded(const std::wstring& json, bool expectLoaded = true)
{
    auto record = std::make_unique<Record>("load-id");
    record->SetRequestParams(json);
    EXPECT_EQ(record->LoadFromParams(), expectLoaded) << WideToUtf8(json);
    return record;
}

std::string Base64Of(const std::string& bytes)
{
    return CEncryption().StringEncryptBase64(bytes);
}

class TransferInfoLoad : public tolv::test::CapturedLogTest {};

TEST_F(TransferInfoLoad, EmptyObjectGivesTheLoaderDefaults)
{
    auto record = std::make_unique<CTransferInfo>("id");
    record->SetCharset("EUC-KR");
    record->SetSocketTimeoutSecond(99);
    record->UseSendTransferCompleted(false);
    record->SetTransferCompletedUrl(L"http://done");
    record->SetDuplicationFile(DUPLICATION_FILE_RELAY);
    record->SetCustomHeader(std::wstring(L"{\"a\":1}"));
    record->SetRequestParams(L"{}");
    ASSERT_TRUE(record->LoadFromParams());
    EXPECT_TRUE(record->IsHighSpeed());
    EXPECT_TRUE(record->IsLastFiles());
    EXPECT_FALSE(record->IsYelVersion2());
    EXPECT_EQ(record->GetRetryCount(), 10);
    EXPECT_EQ(record->GetRetryDelay(), 5);
    EXPECT_EQ(record->GetCharset(), "EUC-KR");
    EXPECT_EQ(record->GetSocketTimeoutSecond(), 99);
    EXPECT_FALSE(record->UseSendTransferCompleted());
    EXPECT_EQ(record->GetTransferCompletedUrl(), L"http://done");
    EXPECT_EQ(record->GetDuplicationFile(), DUPLICATION_FILE_RELAY);
    EXPECT_TRUE(record->GetCustomHeader().IsNull());
    EXPECT_TRUE(record->GetPostData().IsNull());
    EXPECT_TRUE(record->GetNoProxyDomain().IsNull());
    EXPECT_TRUE(record->GetMftExtraData().IsNull());
    EXPECT_EQ(record->GetJsonRequestParamsToString(), L"{}");
    EXPECT_EQ(record->GetFiles(), nullptr);
}

TEST_F(TransferInfoLoad, TextThatIsNotJsonChangesNothing)
{
    for (const wchar_t* text : {L"", L"{", L"{\"a\":1,}", L"// c\n{}"}) {
        CTransferInfo record("id");
        record.SetRequestParams(L"{\"files\":[1]}");
        ASSERT_TRUE(record.LoadFromParams());
        record.SetAction(L"kept");
        record.SetRequestParams(text);
        EXPECT_FALSE(record.LoadFromParams()) << text;
        EXPECT_TRUE(record.GetJsonRequestParams().IsNull());
        EXPECT_EQ(record.GetFiles(), nullptr);
        EXPECT_EQ(record.GetAction(), L"kept");
    }
}

TEST_F(TransferInfoLoad, TopLevelArrayLoadsAsEmptyRequest)
{
    auto record = Loaded<CTransferInfo>(L"[{\"action\":\"upload\"}]");
    EXPECT_EQ(record->GetAction(), L"");
    EXPECT_FALSE(record->IsYelVersion2());
}

TEST_F(TransferInfoLoad, UploadKeys)
{
    using Check = std::function<void(const CTransferInfo&)>;
    const struct {
        const wchar_t* json;
        Check check;
    } cases[] = {
        {L"{\"action\":\"upload\",\"transferServer\":\"https://t\",\"viaUrl\":\"v\","
         L"\"responseServer\":\"r\",\"MonitoringPath\":\"m\",\"savepath\":\"s\",\"userid\":\"u\","
         L"\"UserPart\":\"p\",\"ServerId\":\"7\",\"ServerGroupId\":\"g\"}",
         [](const CTransferInfo& r) {
             EXPECT_EQ(r.GetAction(), L"upload");
             EXPECT_EQ(r.GetTransferServer(), L"https://t");
             EXPECT_EQ(r.GetViaUrl(), L"v");
             EXPECT_EQ(r.GetResponseServer(), L"r");
             EXPECT_EQ(r.GetMonitoringPath(), L"m");
             EXPECT_EQ(r.GetSavePath(), L"s");
             EXPECT_EQ(r.GetUserId(), L"u");
             EXPECT_EQ(r.GetUserPart(), L"p");
             EXPECT_EQ(r.GetServerId(), L"7");
             EXPECT_EQ(r.GetServerGroupId(), L"g");
         }},
        // Lenient conversions: numbers to text, text to numbers and flags.
        {L"{\"ServerId\":42,\"sliceSize\":\"1048576\",\"sessionCount\":\"4\",\"resume\":\"yes\","
         L"\"ignoreCase\":1,\"retryCount\":2.5,\"isHighSpeed\":\"false\"}",
         [](const CTransferInfo& r) {
             EXPECT_EQ(r.GetServerId(), L"42");
             EXPECT_EQ(r.GetSliceSize(), 1048576);
             EXPECT_EQ(r.GetSessionCount(), 4);
             EXPECT_TRUE(r.GetResume());
             EXPECT_TRUE(r.GetIgnoreCase());
             EXPECT_EQ(r.GetRetryCount(), 10);
             EXPECT_FALSE(r.IsHighSpeed());
         }},
        {L"{\"monitorServer\":\"ftp://m\"}",
         [](const CTransferInfo& r) { EXPECT_EQ(r.GetMonitorServer(), L""); }},
        {L"{\"monitorServer\":\"HTTPS://M\"}",
         [](const CTransferInfo& r) { EXPECT_EQ(r.GetMonitorServer(), L"HTTPS://M"); }},
        {L"{\"rootpath\":\"C:\\\\in\\\\box\"}",
         [](const CTransferInfo& r) { EXPECT_EQ(r.GetRootPath(), L"C:/in/box"); }},
        {L"{\"target-action\":\"confirm\"}",
         [](const CTransferInfo& r) { EXPECT_EQ(r.GetDuplicationFile(), DUPLICATION_FILE_CONFIRM); }},
        {L"{\"target-action\":\"bogus\"}",
         [](const CTransferInfo& r) { EXPECT_EQ(r.GetDuplicationFile(), DUPLICATION_FILE_NUMBERING); }},
        {L"{\"send-filetype\":\"realTime\",\"send-filetype-cus\":\"*.txt\",\"target-submode\":\"x\",\"target-"
         L"submode-cus\":\"/in\"}",
         [](const CTransferInfo& r) {
             EXPECT_EQ(r.GetSpecificFile(), SPECIFIC_FILE_REALTIME);
             EXPECT_EQ(r.GetRegularExpression(), L"*.txt");
             EXPECT_EQ(r.GetTargetSubMode(), L"x");
             EXPECT_EQ(r.GetInputDir(), L"/in");
         }},
        {L"{\"checkOptimizationSessionTime\":\"x\",\"optimizationSessionCount\":3,\"optimizationSession\":"
         L"true}",
         [](const CTransferInfo& r) {
             EXPECT_EQ(r.GetCheckOptimizationSessionTime(), 1000);
             EXPECT_EQ(r.GetOptimizationSessionCount(), 3);
             EXPECT_TRUE(r.IsOptimizationSession());
         }},
        {L"{\"timeout\":{\"minSeconds\":120}}",
         [](const CTransferInfo& r) {
             EXPECT_EQ(r.GetSocketTimeoutSecond(), 120);
             EXPECT_EQ(r.GetSocketTimeoutBytes(), 0u);
             EXPECT_EQ(r.GetSocketTimeoutSecondsPerBytes(), 0);
         }},
        {L"{\"timeout\":{\"minSeconds\":30,\"bytes\":-1,\"seconds\":4294967301}}",
         [](const CTransferInfo& r) {
             EXPECT_EQ(r.GetSocketTimeoutSecond(), 30);
             EXPECT_EQ(r.GetSocketTimeoutBytes(), UINT64_MAX);  // widened with its sign
             EXPECT_EQ(r.GetSocketTimeoutSecondsPerBytes(), 5); // low 32 bits
         }},
        {L"{\"timeout\":[1,2]}", [](const CTransferInfo& r) { EXPECT_EQ(r.GetSocketTimeoutSecond(), 60); }},
        {L"{\"callbackURL\":\"c\",\"callbackExecute\":\"e\",\"callbackRequestBody\":\"b\",\"nId\":\"n\","
         L"\"nPass\":\"p\","
         L"\"cookie\":\"k=v\",\"useProxy\":true,\"isSpeedCheck\":true,\"retryDelay\":9,"
         L"\"maxRetryTransferCount\":3,"
         L"\"maxFileCount\":12,\"maxTotalFileSize\":\"18446744073709551615\",\"fileListUrl\":\"f\","
         L"\"serverInfoUrl\":\"si\",\"targetDeviceId\":\"d\",\"limitRate\":100,\"attachFileSize\":77}",
         [](const CTransferInfo& r) {
             EXPECT_EQ(r.GetCallbackUrl(), L"c");
             EXPECT_EQ(r.GetCallbackExecute(), L"e");
             EXPECT_EQ(r.GetCallbackRequestBody(), L"b");
             EXPECT_EQ(r.GetNetworkId(), L"n");
             EXPECT_EQ(r.GetNetworkPassword(), L"p");
             EXPECT_EQ(r.GetCookie(), "k=v");
             EXPECT_TRUE(r.IsProxy());
             EXPECT_TRUE(r.IsSpeedCheck());
             EXPECT_EQ(r.GetRetryDelay(), 9);
             EXPECT_EQ(r.GetMaxRetryTransferCount(), 3);
             EXPECT_EQ(r.GetMaxFileCount(), 12u);
             EXPECT_EQ(r.GetMaxTotalFileSize(), UINT64_MAX);
             EXPECT_EQ(r.GetFileListUrl(), L"f");
             EXPECT_EQ(r.GetServerInfoUrl(), L"si");
             EXPECT_EQ(r.GetTargetDeviceId(), L"d");
             EXPECT_EQ(r.GetLimitRate(), 100);
             EXPECT_EQ(r.GetAttachFileSize(), 77);
         }},
        {L"{\"encryptMetaData\":true,\"encryptMetaDataV2\":true,\"skipErrorFile\":true,"
         L"\"showTransferFileStatus\":true,"
         L"\"uploadPolicy\":true,\"createRootFolder\":true,\"newRelayTransfer\":true,\"isMerge\":true,"
         L"\"isRealTimeSchedule\":true,\"isCompress\":true,\"safeRelayTransfer\":true,\"yelVersion2\":true,"
         L"\"lastFiles\":false,\"isSliceTransfer\":1,\"isViaTransfer\":1,\"isPresignedUrl\":1}",
         [](const CTransferInfo& r) {
             EXPECT_TRUE(r.IsEncryptMetaData() && r.IsEncryptMetaDataV2() && r.IsSkipErrorFile() &&
                         r.IsShowTransferFileStatus() && r.IsCancelModifiedUploadFile() &&
                         r.IsCreateRootFolder() && r.IsNewRelayTransfer() && r.IsMergeTransfer() &&
                         r.IsRealTimeSchedule() && r.IsCompress() && r.IsSafeRelayTransfer() &&
                         r.IsYelVersion2() && r.IsSliceTransfer() && r.IsViaTransfer() && r.IsPresignedUrl());
             EXPECT_FALSE(r.IsLastFiles());
         }},
        {L"{\"charset\":\"EUC-JP\",\"domain\":\"d.example\",\"resumeId\":\"r1\",\"scheduleId\":\"s1\","
         L"\"lastFolderMonitoringUrl\":\"l\",\"sendLogUrl\":\"log\",\"product\":\"pr\"}",
         [](const CTransferInfo& r) {
             EXPECT_EQ(r.GetCharset(), "EUC-JP");
             EXPECT_EQ(r.GetDomain(), "d.example");
             EXPECT_EQ(r.GetResumeId(), "r1");
             EXPECT_EQ(r.GetScheduleId(), "s1");
             EXPECT_EQ(r.GetLastFolderMonitoringUrl(), L"l");
             EXPECT_EQ(r.GetSendLogUrl(), L"log");
             EXPECT_EQ(r.GetProduct(), L"pr");
         }},
        {L"{\"transferCompletedEvent\":{\"use\":false,\"url\":\"http://n\"}}",
         [](const CTransferInfo& r) {
             EXPECT_FALSE(r.UseSendTransferCompleted());
             EXPECT_EQ(r.GetTransferCompletedUrl(), L"http://n");
         }},
        {L"{\"transferCompletedEvent\":\"yes\"}",
         [](const CTransferInfo& r) {
             EXPECT_FALSE(r.UseSendTransferCompleted());
             EXPECT_EQ(r.GetTransferCompletedUrl(), L"");
         }},
        {L"{\"customHeader\":{\"X-A\":\"1\"},\"postData\":{\"k\":[1,2]},\"whiteList\":[\"a\"],\"custom\":{"
         L"\"m\":{}},"
         L"\"files\":[{\"path\":\"/a\"}],\"unknown\":1}",
         [](const CTransferInfo& r) {
             EXPECT_EQ(r.GetCustomHeaderToString(), L"{\"X-A\":\"1\"}");
             EXPECT_EQ(r.GetPostDataToString(), L"{\"k\":[1,2]}");
             EXPECT_TRUE(r.GetNoProxyDomain().IsArray());
             EXPECT_EQ(r.GetMftExtraDataToString(), L"{\"m\":{}}");
             ASSERT_NE(r.GetFiles(), nullptr);
             EXPECT_TRUE(r.GetFiles()->IsArray());
             EXPECT_TRUE(r.GetJsonRequestParams().HasMember(L"unknown"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(L"case ") + c.json);
        auto record = Loaded<CTransferInfo>(c.json);
        c.check(*record);
    }
}

TEST_F(TransferInfoLoad, KeepsCallerValuesWhereTheRequestIsSilent)
{
    CTransferInfo record("id");
    record.SetReferer("https://page.example/");
    record.SetSpecificFile(SPECIFIC_FILE_NAME);
    record.SetRequestParams(L"{\"referer\":\"\",\"send-filetype\":\"Size\"}");
    ASSERT_TRUE(record.LoadFromParams());
    EXPECT_EQ(record.GetReferer(), "https://page.example/");
    EXPECT_EQ(record.GetSpecificFile(), SPECIFIC_FILE_NAME);

    record.SetRequestParams(L"{\"referer\":\"https://other/\"}");
    ASSERT_TRUE(record.LoadFromParams());
    EXPECT_EQ(record.GetReferer(), "https://other/");
}

TEST_F(TransferInfoLoad, AdvancedBlock)
{
    const std::string key(32, '\x01');
    const std::string iv(16, '\x02');
    const std::wstring goodKey = Utf8ToWide(Base64Of(key));
    const std::wstring goodIv = Utf8ToWide(Base64Of(iv));

    auto both = Loaded<CTransferInfo>(L"{\"advanced\":{\"security\":true,\"key\":\"" + goodKey +
                                      L"\",\"iv\":\"" + goodIv + L"\",\"integrity\":\"both\"}}");
    EXPECT_TRUE(both->GetIsCrypt());
    EXPECT_EQ(both->GetCryptKey(), key);
    EXPECT_EQ(both->GetCryptIv(), iv);
    EXPECT_EQ(both->GetIntegritySlice(), L"md5");
    EXPECT_EQ(both->GetIntegrityFile(), L"md5");

    auto onlyKey = Loaded<CTransferInfo>(L"{\"advanced\":{\"security\":true,\"key\":\"" + goodKey + L"\"}}");
    EXPECT_TRUE(onlyKey->GetIsCrypt());
    EXPECT_EQ(onlyKey->GetCryptKey(), "");
    EXPECT_EQ(onlyKey->GetCryptIv(), "");

    auto emptyIv = Loaded<CTransferInfo>(L"{\"advanced\":{\"key\":\"" + goodKey + L"\",\"iv\":\"\"}}");
    EXPECT_EQ(emptyIv->GetCryptKey(), "");

    auto objectIntegrity =
        Loaded<CTransferInfo>(L"{\"advanced\":{\"integrity\":{\"type\":\"file\",\"mode\":\"sha1\"}}}");
    EXPECT_EQ(objectIntegrity->GetIntegrityFile(), L"sha1");
    EXPECT_EQ(objectIntegrity->GetIntegritySlice(), L"");
    EXPECT_FALSE(objectIntegrity->GetIsCrypt());
}

TEST_F(TransferInfoLoad, ContentKeyOrIvOfWrongLengthIsRejected)
{
    const struct {
        std::string key;
        std::string iv;
    } cases[] = {
        {std::string(16, 'k'), std::string(16, 'i')}, {std::string(31, 'k'), std::string(16, 'i')},
        {std::string(33, 'k'), std::string(16, 'i')}, {std::string(32, 'k'), std::string(15, 'i')},
        {std::string(32, 'k'), std::string(32, 'i')},
    };
    for (const auto& c : cases) {
        const std::wstring json = L"{\"advanced\":{\"security\":true,\"key\":\"" +
                                  Utf8ToWide(Base64Of(c.key)) + L"\",\"iv\":\"" + Utf8ToWide(Base64Of(c.iv)) +
                                  L"\"}}";
        auto record = Loaded<CTransferInfo>(json, false);
        EXPECT_EQ(record->GetCryptKey(), "") << c.key.size() << "/" << c.iv.size();
        EXPECT_EQ(record->GetCryptIv(), "");
        // The page loaders stop on the same refusal.
        Loaded<CWebpageTransferInfo>(json, false);
        Loaded<CWebpageDownloadTransferInfo>(json, false);
    }
    // One of the two alone, or beside an empty other, is refused just the same.
    for (const std::wstring& advanced :
         {L"\"key\":\"" + Utf8ToWide(Base64Of(std::string(16, 'k'))) + L"\"",
          L"\"iv\":\"" + Utf8ToWide(Base64Of(std::string(8, 'i'))) + L"\"",
          L"\"key\":\"" + Utf8ToWide(Base64Of(std::string(31, 'k'))) + L"\",\"iv\":\"\"",
          L"\"key\":\"\",\"iv\":\"" + Utf8ToWide(Base64Of(std::string(17, 'i'))) + L"\""}) {
        auto record = Loaded<CTransferInfo>(L"{\"advanced\":{\"security\":true," + advanced + L"}}", false);
        EXPECT_EQ(record->GetCryptKey(), "") << WideToUtf8(advanced);
        EXPECT_EQ(record->GetCryptIv(), "");
    }
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("rejected"), std::string::npos);
    EXPECT_EQ(log.find(Base64Of(std::string(16, 'k'))), std::string::npos); // no key material
}

TEST_F(TransferInfoLoad, DeeplyNestedRequestIsRefusedCleanly)
{
    const std::wstring deep = std::wstring(500000, L'[') + std::wstring(500000, L']');
    CTransferInfo record("id");
    record.SetAction(L"kept");
    record.SetRequestParams(L"{\"action\":\"upload\",\"custom\":" + deep + L"}");
    EXPECT_FALSE(record.LoadFromParams());
    EXPECT_TRUE(record.GetJsonRequestParams().IsNull());
    EXPECT_EQ(record.GetAction(), L"kept");
    EXPECT_NE(ErrorLog().find("nested deeper"), std::string::npos);

    // Stored JSON values of a record take the same path.
    record.SetCustomHeader(L"{\"a\":" + deep + L"}");
    EXPECT_TRUE(record.GetCustomHeader().IsNull());
}

TEST_F(TransferInfoLoad, PageUploadKeys)
{
    auto record = Loaded<CWebpageTransferInfo>(
        L"{\"boxId\":\"box1\",\"useCrypt\":true,\"language\":\"ko\",\"resource\":\"res\","
        L"\"virtualTransfer\":true,\"useSmoothGraph\":false,\"useDb\":false,\"massFileTransfer\":true,"
        L"\"hideClientPath\":true,\"totalFileSize\":123456789012,\"browserCheckTime\":45,"
        L"\"uploadCompletedEvent\":{\"use\":true,\"url\":\"http://done\"}}");
    EXPECT_EQ(record->GetControlID(), L"box1");
    EXPECT_TRUE(record->GetIsCrypt());
    EXPECT_EQ(record->GetLanguage(), L"ko");
    EXPECT_EQ(record->GetResource(), L"res");
    EXPECT_TRUE(record->IsVirtualTransfer());
    EXPECT_FALSE(record->UseSmoothGraph());
    EXPECT_FALSE(record->UseDb());
    EXPECT_TRUE(record->IsMassFileTransfer());
    EXPECT_TRUE(record->IsHideClientPath());
    EXPECT_EQ(record->GetTotalFileSize(), 123456789012u);
    EXPECT_EQ(record->GetBrowserCheckTime(), 45u);
    EXPECT_TRUE(record->UseSendTransferCompleted());
    EXPECT_EQ(record->GetTransferCompletedUrl(), L"http://done");

    auto defaults = Loaded<CWebpageTransferInfo>(L"{}");
    EXPECT_EQ(defaults->GetLanguage(), L"en");
    EXPECT_TRUE(defaults->UseDb());
    EXPECT_TRUE(defaults->UseSmoothGraph());
    EXPECT_EQ(defaults->GetBrowserCheckTime(), 30u);

    // "useCrypt" is read only while encryption is still off.
    auto securityOn = Loaded<CWebpageTransferInfo>(L"{\"advanced\":{\"security\":true},\"useCrypt\":false}");
    EXPECT_TRUE(securityOn->GetIsCrypt());
    auto securityOff = Loaded<CWebpageTransferInfo>(L"{\"advanced\":{\"security\":false},\"useCrypt\":true}");
    EXPECT_TRUE(securityOff->GetIsCrypt());

    // A failed base load reads no page key.
    CWebpageTransferInfo broken("id");
    broken.SetRequestParams(L"{\"language\":");
    EXPECT_FALSE(broken.LoadFromParams());
    EXPECT_EQ(broken.GetLanguage(), L"en");
}

TEST_F(TransferInfoLoad, PageUploadKeldaECM)
{
    const std::wstring options =
        L"\"keldaECMUpload\":{\"user\":\"kim\",\"regfolUrl\":\"r\",\"authSettingUrl\":\"a\","
        L"\"docTitle\":\"t\",\"isMulti\":true,\"isAvailableZipUpload\":true}";
    auto off = Loaded<CWebpageTransferInfo>(L"{\"keldaECM\":false," + options + L"}");
    EXPECT_FALSE(off->IsKeldaECM());
    EXPECT_EQ(off->GetKeldaECMUploadInfo()->GetUser(), "");
    EXPECT_FALSE(off->GetKeldaECMUploadInfo()->IsMulti());

    auto on = Loaded<CWebpageTransferInfo>(L"{\"keldaECM\":true," + options + L"}");
    EXPECT_TRUE(on->IsKeldaECM());
    EXPECT_EQ(on->GetKeldaECMUploadInfo()->GetUser(), "kim");
    EXPECT_EQ(on->GetKeldaECMUploadInfo()->GetRegfolUrl(), L"r");
    EXPECT_EQ(on->GetKeldaECMUploadInfo()->GetAuthSettingUrl(), L"a");
    EXPECT_EQ(on->GetKeldaECMUploadInfo()->GetDocTitle(), L"t");
    EXPECT_TRUE(on->GetKeldaECMUploadInfo()->IsMulti());
    EXPECT_TRUE(on->GetKeldaECMUploadInfo()->IsAvailableZipUpload());
}

TEST_F(TransferInfoLoad, PageUploadWatermarkAndThumbnails)
{
    auto record = Loaded<CWebpageTransferInfo>(
        L"{\"watermark\":{\"url\":\"http://"
        L"img\",\"position_x\":\"RIGHT\",\"position_y\":\"MIDDLE\",\"index\":[0,2]},"
        L"\"thumbnail\":[{\"width\":100,\"height\":\"50\",\"baseLine\":\"AUTO\",\"index\":[1]},"
        L"{\"width\":20,\"height\":20,\"baseLine\":\"auto\"}]}");
    std::shared_ptr<CWaterMarkInfo> watermark;
    {
        std::lock_guard<std::mutex> lock(record->GetWaterMarkInfoMutex());
        watermark = record->GetWaterMarkInfo();
    }
    ASSERT_NE(watermark, nullptr);
    EXPECT_EQ(watermark->GetUrl(), L"http://img");
    EXPECT_EQ(watermark->GetWaterMarkPositionX(), WATERMARK_POSITION_RIGHT);
    EXPECT_EQ(watermark->GetWaterMarkPositionY(), WATERMARK_POSITION_MIDDLE);
    EXPECT_TRUE(watermark->CheckIndex(2));
    EXPECT_FALSE(watermark->CheckIndex(1));

    std::list<CThumbnailInfo> thumbnails;
    {
        std::lock_guard<std::mutex> lock(record->GetThumbnailInfoListMutex());
        thumbnails = record->GetThumbnaileInfoList();
    }
    ASSERT_EQ(thumbnails.size(), 2u);
    EXPECT_EQ(thumbnails.front().GetWidth(), 100);
    EXPECT_EQ(thumbnails.front().GetHeight(), 50);
    EXPECT_EQ(thumbnails.front().GetBaseLine(), THUMBNAIL_BASELINE_AUTO);
    EXPECT_TRUE(thumbnails.front().CheckIndex(1));
    EXPECT_EQ(thumbnails.back().GetBaseLine(), THUMBNAIL_BASELINE_NONE);
    EXPECT_FALSE(thumbnails.back().CheckIndex(0));

    // A second load appends; a watermark that is not an object changes nothing.
    record->SetRequestParams(L"{\"watermark\":\"x\",\"thumbnail\":[{}]}");
    ASSERT_TRUE(record->LoadFromParams());
    EXPECT_EQ(record->GetWaterMarkInfo(), watermark);
    EXPECT_EQ(record->GetThumbnaileInfoList().size(), 3u);
}

TEST_F(TransferInfoLoad, CommandDownloadKeys)
{
    auto defaults = Loaded<CTransferDownloadInfo>(L"{}");
    EXPECT_FALSE(defaults->IsUpload());
    EXPECT_FALSE(defaults->IsStream());
    EXPECT_EQ(defaults->GetRelayTransferId(), "");
    EXPECT_EQ(defaults->GetDownloadSliceInfoUrl(), L"");

    auto record = Loaded<CTransferDownloadInfo>(
        L"{\"relayTransferId\":\"rel-1\",\"serverHost\":\"host\",\"stream\":true,\"useDownloadAction\":true,"
        L"\"useDownloadFileSliceCompleted\":true,\"downloadSliceInfoUrl\":\"http://"
        L"s\",\"action\":\"download\"}");
    EXPECT_EQ(record->GetRelayTransferId(), "rel-1");
    EXPECT_EQ(record->GetServerHost(), L"host");
    EXPECT_TRUE(record->IsStream());
    EXPECT_TRUE(record->IsDownloadAction());
    EXPECT_TRUE(record->IsDownloadFileSliceCompleted());
    EXPECT_EQ(record->GetDownloadSliceInfoUrl(), L"http://s");
    EXPECT_EQ(record->GetAction(), L"download");

    CTransferDownloadInfo broken("id");
    broken.SetRequestParams(L"nope");
    EXPECT_FALSE(broken.LoadFromParams());
}

TEST_F(TransferInfoLoad, PageDownloadKeys)
{
    auto record = Loaded<CWebpageDownloadTransferInfo>(
        L"{\"stream\":true,\"downloadPath\":\"/home/u/Downloads\",\"useOpenFolder\":true,"
        L"\"downloadIntegrity\":true,\"downloadIntegrityFile\":true,\"resource\":\"r\",\"virtualTransfer\":"
        L"true,"
        L"\"useDb\":false,\"massFileTransfer\":true,\"totalFileSize\":99,\"browserCheckTime\":\"12\","
        L"\"keldaECM\":true,\"downloadCompletedEvent\":{\"use\":true,\"url\":\"http://d\"}}");
    EXPECT_FALSE(record->IsStream()); // "isStream" decides
    EXPECT_EQ(record->GetDownloadPath(), L"/home/u/Downloads");
    EXPECT_TRUE(record->IsOpenFolder());
    EXPECT_TRUE(record->IsDownloadIntegrity());
    EXPECT_TRUE(record->IsDownloadIntegrityFile());
    EXPECT_EQ(record->GetLanguage(), L"en");
    EXPECT_EQ(record->GetResource(), L"r");
    EXPECT_TRUE(record->IsVirtualTransfer());
    EXPECT_FALSE(record->UseDb());
    EXPECT_TRUE(record->IsMassFileTransfer());
    EXPECT_EQ(record->GetTotalFileSize(), 99u);
    EXPECT_EQ(record->GetBrowserCheckTime(), 12u);
    EXPECT_TRUE(record->IsKeldaECM());
    EXPECT_TRUE(record->UseSendTransferCompleted());
    EXPECT_EQ(record->GetTransferCompletedUrl(), L"http://d");

    auto defaults = Loaded<CWebpageDownloadTransferInfo>(L"{}");
    EXPECT_TRUE(defaults->UseDb());
    EXPECT_TRUE(defaults->UseSendTransferCompleted());
    EXPECT_EQ(defaults->GetTransferCompletedUrl(), L"");

    auto crypt =
        Loaded<CWebpageDownloadTransferInfo>(L"{\"advanced\":{\"security\":false},\"useCrypt\":true}");
    EXPECT_TRUE(crypt->GetIsCrypt());

    auto badEvent = Loaded<CWebpageDownloadTransferInfo>(L"{\"downloadCompletedEvent\":1}");
    EXPECT_FALSE(badEvent->UseSendTransferCompleted());
}

TEST_F(TransferInfoLoad, PageDownloadPolicy)
{
    const struct {
        const wchar_t* json;
        eDuplicationFile policy;
    } cases[] = {
        {L"{}", DUPLICATION_FILE_CONFIRM},
        {L"{\"resumeType\":\"overwrite\"}", DUPLICATION_FILE_OVERWRITE},
        {L"{\"resumeType\":\"continue\"}", DUPLICATION_FILE_CONFIRM},
        {L"{\"target-action\":\"nosend\",\"resumeType\":\"\"}", DUPLICATION_FILE_NOSEND},
        {L"{\"target-action\":\"nosend\",\"resumeType\":\"relay\"}", DUPLICATION_FILE_RELAY},
        {L"{\"target-action\":\"numbering\"}", DUPLICATION_FILE_NUMBERING},
    };
    for (const auto& c : cases) {
        CWebpageDownloadTransferInfo record;
        record.SetRequestParams(c.json);
        ASSERT_TRUE(record.LoadFromParams());
        EXPECT_EQ(record.GetDuplicationFile(), c.policy) << c.json;
    }
}

} // namespace
