// A job's lane of callback reports against a receiver on 127.0.0.1: reports
// go in the order they were queued, each once the one before has got
// through or been given up; a stopped lane gives up what it has not sent
// instead of waiting out the pauses between its tries.
#include "engine/jobreport/ResultReportLane.h"

#include "common/settings/PropertyDataBase.h"
#include "tests/support/CallbackReceiver.h"
#include "tests/support/LogFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace tolv::test;

namespace {

class ResultReportLaneTest : public CapturedLogTest {
protected:
    CResultReportLane::Report Report(const CallbackReceiver& receiver, const std::string& name)
    {
        return {settings_, receiver.Url(), L"Callback Test\t",
                Utf8ToWide("{\"transferResult\":\"" + name + "\"}")};
    }
    std::shared_ptr<CPropertyDataBase> settings_ = std::make_shared<CPropertyDataBase>();
};

TEST_F(ResultReportLaneTest, AReportHeldNoLongerGoesAfterTheOneBeforeIt)
{
    // The first waits in the receiver until the test lets it go; the second
    // is queued behind it meanwhile.
    CallbackReceiver receiver({0, 200});
    CResultReportLane lane;
    lane.Send(Report(receiver, "transferStart"), std::chrono::milliseconds(0), nullptr);
    ASSERT_TRUE(receiver.WaitForRequests(1));
    std::future<void> end = std::async(
        std::launch::async, [&] { lane.Send(Report(receiver, "transferCompleted"), std::nullopt, nullptr); });
    receiver.Release();
    end.get();
    const std::vector<std::string> requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(BodyOf(requests[0]), "{\"transferResult\":\"transferStart\"}");
    EXPECT_EQ(BodyOf(requests[1]), "{\"transferResult\":\"transferCompleted\"}");
}

TEST_F(ResultReportLaneTest, AStoppedLaneGivesUpWhatIsLeftAtOnce)
{
    // An hour between tries: a stop that waited them out would hang.
    settings_->SetRetryTransferDelay(3600);
    CallbackReceiver receiver({500});
    CResultReportLane lane;
    lane.Send(Report(receiver, "transferStart"), std::chrono::milliseconds(0), nullptr);
    lane.Send(Report(receiver, "transferCancel"), std::chrono::milliseconds(0), nullptr);
    ASSERT_TRUE(receiver.WaitForRequests(1));
    std::future<void> stopped = std::async(std::launch::async, [&] { lane.Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the stop hangs";
    EXPECT_EQ(receiver.Requests().size(), 1u) << "the report left was sent after the stop";
    // Nothing more is taken once stopped.
    lane.Send(Report(receiver, "transferError"), std::nullopt, nullptr);
    EXPECT_EQ(receiver.Requests().size(), 1u);
}

} // namespace
