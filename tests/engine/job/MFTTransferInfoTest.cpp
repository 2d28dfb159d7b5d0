#include "engine/job/MFTTransferInfo.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace {

using boost::posix_time::time_from_string;

std::string RecordText(CMFTTransferInfo& record)
{
    record.CreateString();
    return WideToUtf8(record.GetString());
}

TEST(MFTTransferInfoTest, BaseRecordWritesTheStartActionAndItsExtraDataTwice)
{
    CMFTTransferInfo record;
    record.SetAction(MFT_ACTION_TRANSFER_STATUS);
    record.SetTransferId("t-1");
    EXPECT_EQ(record.GetString(), L"");
    EXPECT_EQ(RecordText(record), R"({"Action":"StartTransfer","TransferId":"t-1"})");

    record.SetExtraData({{L"b", L"2"}, {L"a", L"1"}, {L"TransferId", L"x"}});
    EXPECT_EQ(record.ExtraDataCount(), 3);
    EXPECT_EQ(RecordText(record),
              R"({"Action":"StartTransfer","TransferId":"t-1","TransferId":"x","a":"1","b":"2",)"
              R"("ExtraData":{"TransferId":"x","a":"1","b":"2"}})");
}

TEST(MFTTransferInfoTest, StartRecord)
{
    CMFTStartTransferInfo record;
    record.SetTransferId("t\xC3\xA9\xFF-2"); // the invalid byte is dropped
    record.SetProduct(L"P");
    record.SetUserId(L"u\"1");
    record.SetUpload(true);
    record.SetHighSpeed(true);
    record.SetIpAddress(L"10.0.0.1");
    record.SetMacAddress(L"AA:BB:CC:DD:EE:FF");
    record.SetBrowserInfo(L"tab\there");
    record.SetGMT(L"GMT+09:00");
    record.SetServerId(L"s1");
    record.SetServerHost(L"h1");
    record.SetServerGroupId(L"g1");
    const std::string head =
        "{\"Action\":\"StartTransfer\",\"Product\":\"P\",\"UserID\":\"u\\\"1\",\"TransferId\":\"t\xC3\xA9-"
        "2\","
        "\"IsUpload\":\"true\",\"IsSecurity\":\"false\",\"HighSpeedMode\":\"true\",\"IP_Address\":\"10.0.0."
        "1\","
        "\"Mac_Address\":\"AA:BB:CC:DD:EE:FF\",\"OS_Version\":\"\",\"Browser_Version\":\"tab\\there\","
        "\"GMT\":\"GMT+09:00\",\"Version\":\"\",\"UpdateDate\":\"\",\"ServerId\":\"s1\",\"ServerHost\":"
        "\"h1\","
        "\"ServerGroupId\":\"g1\",";
    // Never set: the whole seconds of the unset time's tick count.
    EXPECT_EQ(RecordText(record), head + "\"StartTime\":9223372036854}");

    record.SetTransferStartTime(time_from_string("2024-03-07 14:03:22.900000"));
    record.SetExtraData({{L"receiverId", L"r\x01"}});
    EXPECT_EQ(RecordText(record), head + "\"StartTime\":1709820202,\"receiverId\":\"r\\u0001\","
                                         "\"ExtraData\":{\"receiverId\":\"r\\u0001\"}}");
}

TEST(MFTTransferInfoTest, ServerRecordTakesTheFilesServer)
{
    auto file = std::make_shared<CUploadFileInfo>();
    file->SetUniqueId("f-1");
    file->SetServerHost(L"host");
    file->SetServerId(L"7");
    file->SetServerGroupId(L"g");
    file->SetServerLatitude(L"35.1");
    file->SetServerLongitude(L"139.7");
    CMFTServerInfo record;
    record.SetAction(MFT_ACTION_TRANSFER_SERVER_INFO);
    record.SetTransferId("t");
    record.SetTransferFileInfo(file);
    record.SetResponseTime(L"12");
    record.SetExtraData({{L"a", L"1"}});
    EXPECT_EQ(RecordText(record),
              R"({"Action":"TransferServerInfo","TransferId":"t","FileId":"f-1","ServerHost":"host",)"
              R"("ServerId":"7","ServerGroupId":"g","ServerLatitude":"35.1","ServerLongitude":"139.7",)"
              R"("ServerResponseTime":"12"})");
}

struct StatusCase {
    const char* name;
    std::int32_t state;
    bool withTimes;
    const char* expected;
};

TEST(MFTTransferInfoTest, StatusRecord)
{
    const StatusCase cases[] = {
        {"transferring, no times", 1, false,
         R"({"Action":"TransferStatus","TransferId":"t","TransferSpeed":"-5","TransferPercent":"42",)"
         R"("TransferBytes":"420","TotalBytes":"1000","ServerId":"s","ServerHost":"h","ServerGroupId":"g",)"
         R"("TransferFileCount":"3/10","TransferTime":0,"TransferStatus":"transferring","IsUpload":true})"},
        {"error with times", 5, true,
         R"({"Action":"TransferStatus","TransferId":"t","TransferSpeed":"-5","TransferPercent":"42",)"
         R"("TransferBytes":"420","TotalBytes":"1000","ServerId":"s","ServerHost":"h","ServerGroupId":"g",)"
         R"("TransferFileCount":"3/10","TransferTime":90,"EndTime":1709820202,"TransferStatus":"transferError",)"
         R"("errorInfo":{"errorType":"Curl","errorCode":7,"errorMessage":"refused"},"IsUpload":true})"},
        {"unknown state", 7, false,
         R"({"Action":"TransferStatus","TransferId":"t","TransferSpeed":"-5","TransferPercent":"42",)"
         R"("TransferBytes":"420","TotalBytes":"1000","ServerId":"s","ServerHost":"h","ServerGroupId":"g",)"
         R"("TransferFileCount":"3/10","TransferTime":0,"TransferStatus":"","IsUpload":true})"},
    };
    CTolvClock::SetUniversalSource([] { return time_from_string("2024-03-07 14:03:22.500000"); });
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool yel : {false, true}) {
            CMFTTransferStatusInfo record(true, yel);
            record.SetTransferId("t");
            record.SetTransferStatus(static_cast<eTRANSFER_STATE>(c.state));
            record.SetTransferSpeed(-5);
            record.SetTransferPercent(42);
            record.SetTransferBytes(420);
            record.SetTotalBytes(1000);
            record.SetServerId(L"s");
            record.SetServerHost(L"h");
            record.SetServerGroupId(L"g");
            record.SetTransferringFileCount(3);
            record.SetTotalFileCount(10);
            record.SetErrorType(L"Curl");
            record.SetErrorCode(7);
            record.SetErrorMessage(L"refused");
            record.SetExtraData({{L"a", L"1"}});
            if (c.withTimes) {
                // From 14:01:52.4 to the clock's 14:03:22.5.
                record.SetTransferTime(boost::posix_time::seconds(90) + boost::posix_time::milliseconds(100));
                record.SetTransferEndTime(CTolvClock::UniversalNow());
            }
            EXPECT_EQ(RecordText(record), c.expected);
        }
    }
    CTolvClock::SetUniversalSource(nullptr);

    CMFTTransferStatusInfo unset(false, false);
    unset.SetTransferStatus(TRANSFER_STATE_ERROR);
    unset.SetTransferTime(boost::posix_time::time_duration(boost::posix_time::not_a_date_time));
    EXPECT_EQ(RecordText(unset),
              R"({"Action":"TransferStatus","TransferId":"","TransferSpeed":"0","TransferPercent":"0",)"
              R"("TransferBytes":"0","TotalBytes":"0","ServerId":"","ServerHost":"","ServerGroupId":"",)"
              R"("TransferFileCount":"0/0","TransferStatus":"transferError",)"
              R"("errorInfo":{"errorType":"","errorCode":0,"errorMessage":""},"IsUpload":false})");
}

TEST(MFTTransferInfoTest, FileListRecordTotalsEncryptedSizesAndCountsFolders)
{
    auto list = std::make_shared<CFileInfoList>();
    list->UseDb(false);
    auto plain = std::make_shared<CUploadFileInfo>();
    plain->SetUniqueId("a");
    plain->SetURL(L"http://127.0.0.1/up");
    plain->SetFileName(L"a.txt");
    plain->SetFileSize(10);
    auto secret = std::make_shared<CEncryptFileInfo>();
    secret->SetUniqueId("b");
    secret->SetFileName(L"b.bin");
    secret->SetFileSize(20);
    secret->SetCrypt(true);
    secret->SetEncryptFileSize(32);
    auto folder = std::make_shared<CUploadFileInfo>();
    folder->SetUniqueId("c");
    folder->SetFileName(L"dir");
    folder->SetFolder(true);
    for (const auto& file : {std::shared_ptr<CFileInfo>(plain), std::shared_ptr<CFileInfo>(secret),
                             std::shared_ptr<CFileInfo>(folder)})
        ASSERT_TRUE(list->InsertFileInfo(file));

    CMFTTransferFileListInfo record;
    record.SetAction(MFT_ACTION_TRANSFER_FILELIST_INFO);
    record.SetTransferId("t");
    record.SetFileInfoList(list);
    EXPECT_EQ(
        RecordText(record),
        R"({"Action":"TransferFileListInfo","TransferId":"t","FileList":[)"
        R"({"URL":"http://127.0.0.1/up","FileId":"a","FileName":"a.txt","FileSize":"10","IsFolder":"false"},)"
        R"({"URL":"","FileId":"b","FileName":"b.bin","FileSize":"20","IsFolder":"false"},)"
        R"({"URL":"","FileId":"c","FileName":"dir","FileSize":"0","IsFolder":"true"}],)"
        R"("TotalFolderCount":1,"TotalFileSize":42})");

    CMFTTransferFileListInfo empty;
    EXPECT_EQ(
        RecordText(empty),
        R"({"Action":"TransferFileListInfo","TransferId":"","FileList":[],"TotalFolderCount":0,"TotalFileSize":0})");
}

TEST(MFTTransferInfoTest, ActionTexts)
{
    const std::pair<std::int32_t, const wchar_t*> table[] = {
        {0, L"StartTransfer"},
        {1, L"StartUploadFileInfo"},
        {2, L"StartDownloadFileInfo"},
        {3, L"DownloadCompleteFileInfo"},
        {4, L"TransferStatus"},
        {5, L"TransferServerInfo"},
        {6, L"TransferFileListInfo"},
        {7, L""},
        {8, L""},
        {9, L""},
        {10, L"UploadCompleteFileInfo"},
        {11, L""},
        {12, L"TransferStatus"},
        {13, L"TransferStatus"},
        {14, L"TransferStatus"},
        {15, L"TransferStatus"},
        {16, L""},
        {-1, L""},
    };
    for (const auto& row : table)
        EXPECT_EQ(GetMFTActionText(row.first), row.second) << row.first;
}

} // namespace
