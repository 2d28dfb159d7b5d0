#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

TEST(TransferBaseInfoDefaults, CommandUploadRecord)
{
    CTransferInfo record("id-1");
    EXPECT_EQ(record.GetTransferId(), "id-1");
    EXPECT_EQ(record.GetTransferInfoType(), TRANSFER_INFO_TYPE_UPLOAD);
    EXPECT_TRUE(record.IsUpload());
    EXPECT_TRUE(record.IsHighSpeed());
    EXPECT_EQ(record.GetCharset(), "UTF-8");
    EXPECT_EQ(record.GetRetryCount(), 10);
    EXPECT_EQ(record.GetRetryDelay(), 5);
    EXPECT_EQ(record.GetSocketTimeoutSecond(), 60);
    EXPECT_EQ(record.GetCheckOptimizationSessionTime(), 1000);
    EXPECT_EQ(record.GetOptimizationSessionCount(), 1);
    EXPECT_TRUE(record.UseDb());
    EXPECT_TRUE(record.UseSendTransferCompleted());
    EXPECT_TRUE(record.IsYelVersion2());
    EXPECT_TRUE(record.GetFirstTransferTime().is_not_a_date_time());
    EXPECT_TRUE(record.GetLastTransferTime().is_not_a_date_time());
    EXPECT_TRUE(record.GetNextTransferTime().is_not_a_date_time());
    EXPECT_TRUE(record.GetCustomHeader().IsNull());
    EXPECT_TRUE(record.GetPostData().IsNull());
    EXPECT_TRUE(record.GetNoProxyDomain().IsNull());
    EXPECT_TRUE(record.GetMftExtraData().IsNull());
    EXPECT_EQ(record.GetFiles(), nullptr);
    EXPECT_EQ(record.GetJsonRequestParamsToString(), L"");
    EXPECT_EQ(record.GetDuplicationFile(), DUPLICATION_FILE_NUMBERING);
}

TEST(TransferBaseInfoDefaults, OtherKinds)
{
    EXPECT_EQ(CTransferBaseInfo().GetTransferInfoType(), TRANSFER_INFO_TYPE_BASE);

    CTransferDownloadInfo download;
    EXPECT_EQ(download.GetTransferInfoType(), TRANSFER_INFO_TYPE_DOWNLOAD);
    EXPECT_FALSE(download.IsUpload());
    EXPECT_FALSE(CTransferDownloadInfo("x").IsUpload());

    CWebpageTransferInfo page;
    EXPECT_EQ(page.GetTransferInfoType(), TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD);
    EXPECT_EQ(page.GetLanguage(), L"en");
    EXPECT_EQ(page.GetBrowserCheckTime(), 30u);
    EXPECT_TRUE(page.UseSmoothGraph());
    EXPECT_EQ(page.GetWaterMarkInfo(), nullptr);
    EXPECT_TRUE(page.GetThumbnaileInfoList().empty());
    ASSERT_NE(page.GetKeldaECMUploadInfo(), nullptr);
    EXPECT_EQ(page.GetKeldaECMUploadInfo()->GetUser(), "");

    CWebpageDownloadTransferInfo pageDownload;
    EXPECT_EQ(pageDownload.GetTransferInfoType(), TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD);
    EXPECT_FALSE(pageDownload.IsUpload());
    EXPECT_EQ(pageDownload.GetLanguage(), L"en");
    EXPECT_EQ(pageDownload.GetBrowserCheckTime(), 30u);
    EXPECT_EQ(pageDownload.GetDuplicationFile(), DUPLICATION_FILE_CONFIRM);
    EXPECT_FALSE(pageDownload.IsExecute() || pageDownload.IsRealExecuteFile() ||
                 pageDownload.IsVirtualTransfer() || pageDownload.IsDownloadIntegrity() ||
                 pageDownload.IsDownloadIntegrityFile() || pageDownload.IsOpenFolder() ||
                 pageDownload.IsMassFileTransfer() || pageDownload.IsKeldaECM());
    // The record a page's start makes, with the transfer id, asks the user too.
    EXPECT_EQ(CWebpageDownloadTransferInfo("id").GetDuplicationFile(), DUPLICATION_FILE_CONFIRM);
}

TEST(TransferBaseInfoSetters, TextRules)
{
    CTransferInfo record;
    record.SetCharset("");
    EXPECT_EQ(record.GetCharset(), "UTF-8");
    record.SetCharset("Shift_JIS");
    EXPECT_EQ(record.GetCharset(), "Shift_JIS");

    record.SetRootPath(L"C:\\data\\in\\");
    EXPECT_EQ(record.GetRootPath(), L"C:/data/in/");

    const struct {
        const wchar_t* server;
        const wchar_t* kept;
    } servers[] = {
        {L"http://mon.example", L"http://mon.example"},
        {L"HTTPS://MON.example", L"HTTPS://MON.example"},
        {L"ftp://mon.example", L""},
        {L" http://mon.example", L""},
        {L"mon.example", L""},
    };
    for (const auto& c : servers) {
        record.SetMonitorServer(L"http://earlier");
        record.SetMonitorServer(c.server);
        EXPECT_EQ(record.GetMonitorServer(), c.kept) << c.server;
    }
}

TEST(TransferBaseInfoSetters, IntegrityType)
{
    const struct {
        const wchar_t* where;
        const wchar_t* algorithm;
        const wchar_t* slice;
        const wchar_t* file;
    } cases[] = {
        {L"block", L"", L"md5", L"old-file"},      {L"block", L"crc32", L"crc32", L"old-file"},
        {L"file", L"sha1", L"old-slice", L"sha1"}, {L"both", L"MD5", L"md5", L"md5"},
        {L"both", L"SHA1", L"md5", L"md5"},        {L"both", L"sha1", L"sha1", L"sha1"},
        {L"elsewhere", L"crc32", L"", L""},        {L"", L"md5", L"", L""},
    };
    for (const auto& c : cases) {
        CTransferBaseInfo record;
        record.SetIntegritySlice(L"old-slice");
        record.SetIntegrityFile(L"old-file");
        record.SetIntegrityType(c.where, c.algorithm);
        EXPECT_EQ(record.GetIntegritySlice(), c.slice) << c.where << "/" << c.algorithm;
        EXPECT_EQ(record.GetIntegrityFile(), c.file) << c.where << "/" << c.algorithm;
    }

    CTransferBaseInfo record;
    WDocument json;
    json.Parse(L"{\"type\":\"file\",\"mode\":\"sha1\"}");
    record.SetIntegrityType(json);
    EXPECT_EQ(record.GetIntegrityFile(), L"sha1");
    EXPECT_EQ(record.GetIntegritySlice(), L"");
    json.Parse(L"\"block\"");
    record.SetIntegrityType(json);
    EXPECT_EQ(record.GetIntegritySlice(), L"md5");
    json.Parse(L"7");
    record.SetIntegrityType(json);
    EXPECT_EQ(record.GetIntegritySlice(), L"md5");
    EXPECT_EQ(record.GetIntegrityFile(), L"sha1");
}

TEST(TransferBaseInfoSetters, NormalTransferOverridesWhatThePageAskedFor)
{
    CWebpageTransferInfo record("t-normal");
    record.SetRequestParams(
        LR"({"transferServer": "https://s.example/up", "isHighSpeed": true, "sessionCount": 8,
        "optimizationSession": true, "sliceSize": 33554432,
        "advanced": {"security": true, "integrity": {"type": "both", "mode": "sha1"}}, "files": []})");
    ASSERT_TRUE(record.LoadFromParams());
    ASSERT_TRUE(record.IsHighSpeed());
    ASSERT_EQ(record.GetSessionCount(), 8);
    ASSERT_TRUE(record.IsOptimizationSession());
    ASSERT_TRUE(record.GetIsCrypt());
    ASSERT_EQ(record.GetIntegritySlice(), L"sha1");

    record.SetNormalTransfer();
    EXPECT_FALSE(record.IsHighSpeed());
    EXPECT_EQ(record.GetSessionCount(), 1);
    EXPECT_FALSE(record.IsOptimizationSession());
    EXPECT_EQ(record.GetSliceSize(), 2097152);
    EXPECT_FALSE(record.GetIsCrypt());
    EXPECT_EQ(record.GetIntegritySlice(), L"");
    EXPECT_EQ(record.GetIntegrityFile(), L"");
    EXPECT_EQ(record.GetTransferServer(), L"https://s.example/up")
        << "only the speed and protection settings change";
}

TEST(TransferBaseInfoSetters, DuplicationWordsByClass)
{
    const struct {
        const wchar_t* word;
        eDuplicationFile upload;
        eDuplicationFile pageDownload;
    } cases[] = {
        {L"overwrite", DUPLICATION_FILE_OVERWRITE, DUPLICATION_FILE_OVERWRITE},
        {L"relay", DUPLICATION_FILE_RELAY, DUPLICATION_FILE_RELAY},
        {L"nosend", DUPLICATION_FILE_NOSEND, DUPLICATION_FILE_NOSEND},
        {L"numbering", DUPLICATION_FILE_NUMBERING, DUPLICATION_FILE_NUMBERING},
        {L"confirm", DUPLICATION_FILE_CONFIRM, DUPLICATION_FILE_CONFIRM},
        {L"Overwrite", DUPLICATION_FILE_NUMBERING, DUPLICATION_FILE_CONFIRM},
        {L"skip", DUPLICATION_FILE_NUMBERING, DUPLICATION_FILE_CONFIRM},
    };
    for (const auto& c : cases) {
        CTransferInfo upload;
        upload.SetDuplicationFile(DUPLICATION_FILE_RELAY);
        upload.SetDuplicationFile(std::wstring(c.word));
        EXPECT_EQ(upload.GetDuplicationFile(), c.upload) << c.word;

        CWebpageDownloadTransferInfo pageDownload("id");
        pageDownload.SetDuplicationFile(DUPLICATION_FILE_RELAY);
        CTransferBaseInfo& asBase = pageDownload; // the word form is virtual
        asBase.SetDuplicationFile(std::wstring(c.word));
        EXPECT_EQ(pageDownload.GetDuplicationFile(), c.pageDownload) << c.word;
    }
    CWebpageDownloadTransferInfo pageDownload("id");
    pageDownload.SetDuplicationFile(DUPLICATION_FILE_NOSEND);
    pageDownload.SetDuplicationFile(std::wstring());
    EXPECT_EQ(pageDownload.GetDuplicationFile(), DUPLICATION_FILE_NOSEND);
}

TEST(TransferBaseInfoSetters, JsonValues)
{
    CTransferBaseInfo record;
    record.SetCustomHeader(std::wstring(L"[1,2]"));
    EXPECT_TRUE(record.GetCustomHeader().IsArray());
    EXPECT_EQ(record.GetCustomHeaderToString(), L"");
    record.SetCustomHeader(std::wstring(L"{"));
    EXPECT_TRUE(record.GetCustomHeader().IsNull());

    record.SetPostData(std::wstring(L"{ \"a\" : \"b\", \"n\" : [1, {\"c\": true}] }"));
    EXPECT_EQ(record.GetPostDataToString(), L"{\"a\":\"b\",\"n\":[1,{\"c\":true}]}");

    // Deep copy: the source may go away.
    {
        WDocument source;
        source.Parse(L"{\"x\":\"text\"}");
        record.SetMftExtraData(source);
    }
    EXPECT_EQ(record.GetMftExtraDataToString(), L"{\"x\":\"text\"}");
    record.SetMftExtraData(WValue());
    EXPECT_TRUE(record.GetMftExtraData().IsNull());
}

TEST(TransferBaseInfoTimes, NextTransferTimeAndStamps)
{
    CTransferBaseInfo record;
    record.CalculateNextTransferTime(30);
    EXPECT_TRUE(record.GetNextTransferTime().is_not_a_date_time());

    record.SetLastTransferTime(time_from_string("2024-01-31 10:00:00"));
    record.CalculateNextTransferTime(30);
    EXPECT_EQ(record.GetNextTransferTime(), time_from_string("2024-01-31 10:00:30"));
    record.CalculateNextTransferTime(-60);
    EXPECT_EQ(record.GetNextTransferTime(), time_from_string("2024-01-31 09:59:00"));
    record.SetLastTransferTime(ptime(boost::date_time::pos_infin));
    record.CalculateNextTransferTime(5);
    EXPECT_TRUE(record.GetNextTransferTime().is_pos_infinity());

    CTransferInfo fresh;
    fresh.IncRetryTransferCount();
    EXPECT_EQ(fresh.GetRetryTransferCount(), 1);
    const ptime before = boost::posix_time::microsec_clock::universal_time();
    fresh.InitTransferTime();
    const ptime first = fresh.GetFirstTransferTime();
    const ptime last = fresh.GetLastTransferTime();
    EXPECT_LE(before, first);
    EXPECT_LE(first, last);
    fresh.InitTransferTime();
    EXPECT_EQ(fresh.GetFirstTransferTime(), first);
    EXPECT_EQ(fresh.GetLastTransferTime(), last);

    CTransferInfo restored;
    ASSERT_TRUE(restored.SetFirstTransferTime(std::string("2026-Mar-07 14:05:09")));
    restored.InitTransferTime();
    EXPECT_EQ(restored.GetFirstTransferTime(), time_from_string("2026-03-07 14:05:09"));
    EXPECT_TRUE(restored.GetLastTransferTime().is_not_a_date_time());
}

TEST(TransferBaseInfoTimes, TextForms)
{
    const struct {
        const char* text;
        bool ok;
        const char* expected; // boost form, or null to keep the earlier time
    } cases[] = {
        {"2026-Mar-07 14:05:09.250000", true, "2026-03-07 14:05:09.250"},
        {"2024-Jan-31 08:05:00", true, "2024-01-31 08:05:00"},
        {"2024-01-31 08:05:00.5", true, "2024-01-31 08:05:00.500"},
        {"", true, nullptr},
        {"2024-Foo-31 08:05:00", false, nullptr},
        {"2024-Feb-30 08:05:00", false, nullptr},
        {"2024-Jan-31", false, nullptr},
        {"2024-Jan-31 25:00:00", false, nullptr},
        {"yesterday", false, nullptr},
    };
    const ptime earlier = time_from_string("2000-01-01 00:00:00");
    for (const auto& c : cases) {
        CTransferBaseInfo record;
        record.SetFirstTransferTime(earlier);
        EXPECT_EQ(record.SetFirstTransferTime(std::string(c.text)), c.ok) << c.text;
        EXPECT_EQ(record.GetFirstTransferTime(), c.expected ? time_from_string(c.expected) : earlier)
            << c.text;
    }
}

TEST(WebpageTransferInfoOptions, KeldaECMOptionsAreWrittenIntoTheSharedObject)
{
    CWebpageTransferInfo record;
    const auto shared = record.GetKeldaECMUploadInfo();
    record.SetKeldaECMUploadInfo("user", L"regfol", L"auth", L"title", true, true);
    EXPECT_EQ(record.GetKeldaECMUploadInfo(), shared);
    EXPECT_EQ(shared->GetUser(), "user");
    EXPECT_EQ(shared->GetRegfolUrl(), L"regfol");
    EXPECT_EQ(shared->GetAuthSettingUrl(), L"auth");
    EXPECT_EQ(shared->GetDocTitle(), L"title");
    EXPECT_TRUE(shared->IsMulti());
    EXPECT_TRUE(shared->IsAvailableZipUpload());
}

} // namespace
