/*
 * Drives the producer of monitoring records and inspects what it hands to a callback, by action
 * code, by field or as JSON text. Settings, transfer counters and a hand-moved clock are its
 * inputs, which makes report intervals exact to the millisecond. The callback is set before
 * anything is pushed, PassStartTransfer stamps the start that progress reports need, and once an
 * end state has been reported, further status pushes give nothing. Only the server probes use the
 * network, against a local test server.
 */
#include "engine/job/CreateMFTTransferInfo.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/job/TransferStatus.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

namespace {

using namespace tolv::test;

class MonitoringProducerTest : public ::testing::Test {
protected:
    MonitoringProducerTest() : status(nullptr, std::make_shared<CFileInfoList>())
    {
        settings->SetTransferId("t-9");
        // A URL that is not empty is what switches monitoring on. The records go to the callback
        // below, so the tests need nothing listening at this address.
        settings->SetMFTServerUrl(L"http://127.0.0.1:9/monitor");
        producer.SetPushMftInfoCallback([this](std::shared_ptr<CMFTTransferInfo> record) {
            records.push_back(record);
            return true;
        });
    }

    // Each push uses the fixture's shared counters, with fixed server values that the error report
    // test looks for in the JSON.
    void PushStatus(eTRANSFER_STATE state, const CTransferError& error = CTransferError())
    {
        producer.PushTransferStatus(state, L"host", L"id", L"group", &status, error);
    }
    // Gives the action codes as decimal text in the order produced, so one comparison checks
    // number, kind and order of the records.
    std::vector<std::string> Actions() const
    {
        std::vector<std::string> actions;
        for (const auto& record : records)
            actions.push_back(std::to_string(record->GetAction()));
        return actions;
    }
    // Needs at least one record, since back() on an empty vector is undefined. The result is null
    // when the last record is of another kind.
    std::shared_ptr<CMFTTransferStatusInfo> LastStatus() const
    {
        return std::dynamic_pointer_cast<CMFTTransferStatusInfo>(records.back());
    }

    // Members are built in this order and destroyed in reverse: the clock is in place before the
    // producer exists and stays until it is gone, and settings must come before the producer that
    // takes it.
    ManualSteadyClock clock;
    std::shared_ptr<CPropertyDataBase> settings = std::make_shared<CPropertyDataBase>();
    CCreateMFTTransferInfo producer{settings, true};
    CTransferStatus status;
    std::vector<std::shared_ptr<CMFTTransferInfo>> records;
};

TEST_F(MonitoringProducerTest, NothingWithoutAMonitoringUrl)
{
    // Without a URL the calls do nothing at all: no record, no server id written to the file, and
    // the complete state does not count as reported.
    settings->SetMFTServerUrl(L"");
    auto file = UploadFile("f");
    producer.PushStartTransfer(true, TRANSFER_MODE_PLAIN, L"h", L"s", L"g");
    producer.PushTransferServerInfo(file, L"h", L"s", L"g", L"1", L"2", false, nullptr);
    PushStatus(TRANSFER_STATE_COMPLETE);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(file->GetServerId(), L"");
    EXPECT_FALSE(producer.IsCompletedTransferStatus());
}

TEST_F(MonitoringProducerTest, StartReportCarriesTheSettingsAndExtraData)
{
    settings->SetProduct(L"prod");
    settings->SetUserId(L"user");
    // The UTF-8 bytes C3 A9 must come out below as the single character U+00E9.
    settings->SetBrowserInfo("browser \xC3\xA9");
    settings->PushMFTExtraData(L"receiverId", L"r-1");
    // Taken as UTC this is 1709820202 in Unix seconds, the number expected in the JSON below.
    settings->SetTransferStartTime(boost::posix_time::time_from_string("2024-03-07 14:03:22"));
    producer.PushStartTransfer(true, TRANSFER_MODE_ENCRYPT, L"host", L"7", L"g");
    ASSERT_EQ(records.size(), 1u);
    auto start = std::dynamic_pointer_cast<CMFTStartTransferInfo>(records[0]);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->GetAction(), MFT_ACTION_START_TRANSFER);
    EXPECT_TRUE(start->GetSecurity());
    EXPECT_TRUE(start->GetHighSpeed());
    EXPECT_EQ(start->GetBrowserInfo(), L"browser \u00e9");
    EXPECT_EQ(start->GetServerId(), L"7");
    EXPECT_EQ(start->GetExtraData().at(L"receiverId"), L"r-1");
    const std::string text = WideToUtf8(start->GetString());
    // The search text spans both members, so it also checks that extra data follows StartTime
    // directly, at the same level and not in an object of its own.
    EXPECT_NE(text.find("\"StartTime\":1709820202,\"receiverId\":\"r-1\""), std::string::npos) << text;
}

TEST_F(MonitoringProducerTest, AProgressReportComesExactlyAtTheIntervalAndNotBefore)
{
    // The interval is in milliseconds: 4999 after the start is too early, and one more makes the
    // report due.
    settings->SetMFTSendingInterval(5000);
    PushStatus(TRANSFER_STATE_TRANSFERRING); // no start stamped: nothing
    producer.PassStartTransfer();
    clock.AdvanceMs(4999);
    PushStatus(TRANSFER_STATE_TRANSFERRING);
    EXPECT_TRUE(records.empty());
    clock.AdvanceMs(1);
    PushStatus(TRANSFER_STATE_TRANSFERRING);
    EXPECT_EQ(Actions(), (std::vector<std::string>{"4"}));
    // The wait begins anew with each report: 4999 ms later there is still nothing, and the next
    // millisecond brings the second record.
    clock.AdvanceMs(4999);
    PushStatus(TRANSFER_STATE_TRANSFERRING);
    clock.AdvanceMs(1);
    PushStatus(TRANSFER_STATE_TRANSFERRING);
    EXPECT_EQ(Actions(), (std::vector<std::string>{"4", "4"}));
}

TEST_F(MonitoringProducerTest, OneEndReportAndNothingAfterIt)
{
    struct Row {
        eTRANSFER_STATE state;
        eMFTTRANSFER_ACTION action;
    };
    for (const Row& row : {Row{TRANSFER_STATE_COMPLETE, MFT_ACTION_TRANSFER_STATUS_COMPLETE},
                           Row{TRANSFER_STATE_CANCEL, MFT_ACTION_TRANSFER_STATUS_CANCEL},
                           Row{TRANSFER_STATE_PAUSE, MFT_ACTION_TRANSFER_STATUS_PAUSE},
                           Row{TRANSFER_STATE_ERROR, MFT_ACTION_TRANSFER_STATUS_ERROR}}) {
        // Each row needs a producer of its own, because the ended state stays with the object.
        CCreateMFTTransferInfo ending(settings, false);
        std::vector<std::shared_ptr<CMFTTransferInfo>> produced;
        ending.SetPushMftInfoCallback([&produced](std::shared_ptr<CMFTTransferInfo> record) {
            produced.push_back(record);
            return true;
        });
        // An end state needs no start and no interval.
        ending.PushTransferStatus(row.state, L"", L"", L"", &status, CTransferError());
        // The start is stamped and time moves on, yet neither progress nor a second end state may
        // add a record.
        ending.PassStartTransfer();
        clock.AdvanceMs(10000);
        ending.PushTransferStatus(TRANSFER_STATE_TRANSFERRING, L"", L"", L"", &status, CTransferError());
        ending.PushTransferStatus(TRANSFER_STATE_COMPLETE, L"", L"", L"", &status, CTransferError());
        ASSERT_EQ(produced.size(), 1u);
        EXPECT_EQ(produced[0]->GetAction(), row.action);
        EXPECT_TRUE(ending.IsCompletedTransferStatus());
    }
}

TEST_F(MonitoringProducerTest, OnlyACompleteReportMaySayAHundredPercent)
{
    struct Row {
        std::uint64_t transferred;
        std::uint64_t total;
        eTRANSFER_STATE state;
        int percent;
    };
    // The share is capped at 99 in all states but COMPLETE, so 1000 of 1000 gives 99 while still
    // transferring. COMPLETE lifts the cap but does not force 100: 0 of 1000 stays 0. Fractions
    // are not shown: 424 of 1000 is 42.4 and gives 42.
    const Row rows[] = {
        {1000, 1000, TRANSFER_STATE_TRANSFERRING, 99}, {1000, 1000, TRANSFER_STATE_CANCEL, 99},
        {1000, 1000, TRANSFER_STATE_PAUSE, 99},        {1000, 1000, TRANSFER_STATE_ERROR, 99},
        {1000, 1000, TRANSFER_STATE_COMPLETE, 100},    {994, 1000, TRANSFER_STATE_TRANSFERRING, 99},
        {424, 1000, TRANSFER_STATE_TRANSFERRING, 42},  {0, 1000, TRANSFER_STATE_COMPLETE, 0},
    };
    // With interval 0 a progress report is due right after the start, so the clock need not move.
    settings->SetMFTSendingInterval(0);
    for (const Row& row : rows) {
        // The counters only add up, so each row starts with new ones.
        CTransferStatus counters(nullptr, std::make_shared<CFileInfoList>());
        counters.IncTransferTotalBytes(row.transferred);
        counters.IncTotalBytes(row.total);
        CCreateMFTTransferInfo one(settings, true);
        std::shared_ptr<CMFTTransferInfo> produced;
        one.SetPushMftInfoCallback([&produced](std::shared_ptr<CMFTTransferInfo> record) {
            produced = record;
            return true;
        });
        one.PassStartTransfer();
        one.PushTransferStatus(row.state, L"", L"", L"", &counters, CTransferError());
        auto record = std::dynamic_pointer_cast<CMFTTransferStatusInfo>(produced);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetTransferPercent(), row.percent) << row.transferred << " " << row.state;
    }
}

TEST_F(MonitoringProducerTest, ErrorReportCarriesTheJobsError)
{
    CTransferError error;
    error.SetErrorType(L"Curl");
    error.SetStatusCode(7);
    error.SetErrorMessage(L"refused");
    // Fixes the wall clock, so the duration is known: from 14:00:00 to 14:03:22 is 3 * 60 + 22 =
    // 202 seconds.
    CTolvClock::SetUniversalSource([] { return boost::posix_time::time_from_string("2024-03-07 14:03:22"); });
    settings->SetTransferStartTime(boost::posix_time::time_from_string("2024-03-07 14:00:00"));
    PushStatus(TRANSFER_STATE_ERROR, error);
    // The source is static and would reach into other tests, so it is removed before the checks.
    // The text is built after this, which shows that the end time was stored when the record was
    // produced.
    CTolvClock::SetUniversalSource(nullptr);
    const std::string text = WideToUtf8(LastStatus()->GetString());
    EXPECT_NE(
        text.find("\"TransferTime\":202,\"EndTime\":1709820202,\"TransferStatus\":\"transferError\","
                  "\"errorInfo\":{\"errorType\":\"Curl\",\"errorCode\":7,\"errorMessage\":\"refused\"}"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\"ServerId\":\"id\",\"ServerHost\":\"host\",\"ServerGroupId\":\"group\""),
              std::string::npos);
}

TEST_F(MonitoringProducerTest, ServerAssignments)
{
    auto file = UploadFile("f");
    file->SetServerHost(L"old-host");
    // The false leaves out the speed probe, so the file needs no URL here.
    producer.PushTransferServerInfo(file, L"", L"s1", L"g1", L"", L"", false, nullptr);
    EXPECT_EQ(file->GetServerHost(), L"old-host"); // an empty value keeps the file's
    EXPECT_EQ(file->GetServerId(), L"s1");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->GetAction(), MFT_ACTION_TRANSFER_SERVER_INFO);

    // The same server id again: nothing, even with other values.
    producer.PushTransferServerInfo(file, L"new-host", L"s1", L"g2", L"1", L"2", false, nullptr);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(file->GetServerHost(), L"old-host");

    // With the action switched off no record is produced, but the file still gets its new server
    // id.
    settings->UseYelTransferServerInfoAction(false);
    producer.PushTransferServerInfo(file, L"h3", L"s3", L"", L"", L"", false, nullptr);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(file->GetServerId(), L"s3");
}

struct ZoneCase {
    const char* zone;
    const wchar_t* text;
};

TEST(MonitoringGmtTest, WholeHoursBetweenLocalTimeAndUtc)
{
    // TZ strings count hours west of UTC, so EST5 is -5 and JST-9 is +9. The plus sign is fixed
    // text and the hours fill two places, hence "+-5" and "+09". Minutes are dropped: 5:30 gives
    // 05:00.
    const ZoneCase cases[] = {
        {"EST5", L"GMT+-5:00"},
        {"UTC0", L"GMT+00:00"},
        {"JST-9", L"GMT+09:00"},
        {"IST-5:30", L"GMT+05:00"},
    };
    for (const ZoneCase& c : cases) {
        // The zone is set anew for each row, as the text depends on the process environment.
        ScopedEnv zone("TZ", c.zone);
        EXPECT_EQ(CCreateMFTTransferInfo::GetGMTText(), c.text) << c.zone;
    }
}

} // namespace

namespace {

TEST_F(MonitoringProducerTest, OneProbePerServerIdBetweenStartReports)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    // Three different files are needed, because assigning the same server id to one file twice
    // gives no record.
    std::vector<std::shared_ptr<CUploadFileInfo>> files;
    for (const char* id : {"a", "b", "c"}) {
        auto file = UploadFile(id);
        file->SetURL(server.Url(std::string("/probe/") + id));
        files.push_back(file);
    }
    // Files a and b share s1, so only a is probed and b takes over its time; c has a new id and is
    // probed itself. That makes three records from two requests.
    producer.PushTransferServerInfo(files[0], L"h", L"s1", L"g", L"", L"", true, nullptr);
    producer.PushTransferServerInfo(files[1], L"h", L"s1", L"g", L"", L"", true, nullptr);
    producer.PushTransferServerInfo(files[2], L"h", L"s2", L"g", L"", L"", true, nullptr);
    ASSERT_EQ(records.size(), 3u);
    const auto responseTime = [this](std::size_t i) {
        return std::dynamic_pointer_cast<CMFTServerInfo>(records[i])->GetResponseTime();
    };
    EXPECT_EQ(responseTime(0), responseTime(1));
    // "0" is the value of a failed probe, so anything else means the server answered.
    EXPECT_NE(responseTime(0), L"0");
    std::vector<RecordedRequest> probes = server.WaitForRecords(2);
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0].path, "/probe/a");
    EXPECT_EQ(probes[0].Field("_action"), "speedCheck");
    EXPECT_EQ(probes[1].path, "/probe/c");

    // A new start report empties the cache: the next assignment probes again.
    producer.PushStartTransfer(true, TRANSFER_MODE_PLAIN, L"", L"", L"");
    auto again = UploadFile("d");
    again->SetURL(server.Url("/probe/d"));
    // The id s1 was measured before, so a third request can only come from an emptied cache.
    producer.PushTransferServerInfo(again, L"h", L"s1", L"g", L"", L"", true, nullptr);
    EXPECT_EQ(server.WaitForRecords(3).size(), 3u);

    // A probe that fails reports 0.
    auto unreachable = UploadFile("e");
    // Relies on nothing listening on this local port. The server id is new, so no cached time can
    // hide the failure.
    unreachable->SetURL(L"http://127.0.0.1:1/closed");
    producer.PushTransferServerInfo(unreachable, L"h", L"s9", L"g", L"", L"", true, nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<CMFTServerInfo>(records.back())->GetResponseTime(), L"0");
}

} // namespace
