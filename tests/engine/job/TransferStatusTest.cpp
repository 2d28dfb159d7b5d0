#include "engine/job/TransferStatus.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/filemodel/FileInfoList.h"
#include "tests/engine/job/JobTestSupport.h"

namespace {

using tolv::test::ManualSteadyClock;

// One sampling step: the clock moves, then the step runs.
struct Step {
    long long advanceMicroseconds;
    std::uint64_t transferred;
    std::uint64_t limitRate;
    std::uint64_t expected;
};

struct SpeedCase {
    const char* name;
    std::uint64_t excluded;
    std::vector<Step> steps;
    std::uint64_t expectedSummary;
};

TEST(TransferStatusTest, SamplingStepsAndSummary)
{
    const SpeedCase cases[] = {
        {"fresh status, nothing moved", 0, {{1000000, 0, 0, 0}}, 0},
        // The interval sample counts from the last step that saw new bytes,
        // carried-over ones included: 600 bytes in 500 ms.
        {"only carried-over bytes: 0, no sample, the next interval starts there",
         100,
         {{1000000, 100, 0, 0}, {500000, 600, 0, 1000}},
         1200},
        {"idle steps without a limit keep the speed and add no sample",
         0,
         {{1000000, 1000, 0, 1000}, {1000000, 1000, 0, 1000}, {3000000, 1000, 0, 1000}},
         1000},
        {"idle steps with a limit add a 0 sample and the average falls",
         0,
         {{1000000, 1000, 0, 1000}, {1000000, 1000, 5, 500}, {2000000, 1000, 5, 250}},
         500},
        {"a step within the first millisecond gives 0 and a 0 sample", 0, {{500, 100, 0, 0}}, 0},
        {"bytes taken back for a retry give 0, never a wrapped value",
         0,
         {{1000000, 1000, 0, 1000}, {1000000, 400, 0, 0}, {1000000, 1400, 0, 466}},
         1000},
        {"fewer bytes than were carried over give 0", 500, {{1000000, 200, 0, 0}, {1000000, 200, 0, 0}}, 0},
        {"summary of 5, 1, 9, 3 is the mean of 5 and 9",
         0,
         {{1000000, 5, 0, 5}, {1000000, 6, 0, 3}, {1000000, 15, 0, 5}, {1000000, 18, 0, 4}},
         7},
        {"summary of 4, 8, 6 is the mean of 6 and 8",
         0,
         {{1000000, 4, 0, 4}, {1000000, 12, 0, 6}, {1000000, 18, 0, 6}},
         7},
        {"summary of a single 10 is 10", 0, {{1000000, 10, 0, 10}}, 10},
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManualSteadyClock clock;
        CTransferStatus status(nullptr, std::make_shared<CFileInfoList>());
        status.IncExcludeTransferBytes(c.excluded);
        for (const Step& step : c.steps) {
            clock.Advance(std::chrono::microseconds(step.advanceMicroseconds));
            EXPECT_EQ(status.GetTransferSpeed(step.transferred, step.limitRate, false, 0), step.expected);
        }
        EXPECT_EQ(status.GetTransferSpeed(), c.expectedSummary);
    }
}

TEST(TransferStatusTest, Reshaping)
{
    struct Row {
        std::uint64_t reference, total, transferred, speed, expected;
    };
    const Row rows[] = {
        {0, 0, 12345, 5, 5},              // no reference: unchanged
        {100000, 0, 12345, 99000, 94655}, // above 95 %: the cap less the jitter
        {100000, 0, 12345, 95000, 95000}, // exactly the cap
        {100000, 0, 12345, 90000, 90000}, // exactly the floor
        {200, 900, 451, 50, 67},          // 8 s left: 50 + 1 + (65 / 8) * 2
        {200, 900, 881, 50, 181},         // 0 s left: the gap is not divided
        {99, 900, 451, 50, 50},           // reference under 100 B/s: unchanged
        {100000, 900, 451, 0, 0},         // speed 0: unchanged
    };
    for (const Row& row : rows) {
        CTransferStatus status(nullptr, std::make_shared<CFileInfoList>());
        status.IncTotalBytes(row.total);
        EXPECT_EQ(status.GetModifyTransferSpeed(row.transferred, row.speed, row.reference), row.expected)
            << row.reference << " " << row.transferred << " " << row.speed;
    }
}

TEST(TransferStatusTest, ReshapingAppliesToTheStepsResultOnlyWhenAsked)
{
    ManualSteadyClock clock;
    CTransferStatus status(nullptr, std::make_shared<CFileInfoList>());
    clock.AdvanceMs(1000);
    EXPECT_EQ(status.GetTransferSpeed(99345, 0, true, 100000), 94655u);
    clock.AdvanceMs(1000);
    EXPECT_EQ(status.GetTransferSpeed(198690, 0, false, 100000), 99345u);
}

TEST(TransferStatusTest, CountersAndIdLists)
{
    CTransferStatus status(nullptr, std::make_shared<CFileInfoList>());
    EXPECT_EQ(status.GetTransferTotalBytes(), 0u);
    EXPECT_EQ(status.PopTransferringId(0), "");
    EXPECT_EQ(status.PopTransferCompletedId(0), "");
    EXPECT_EQ(status.PopTransferCancelId(0), "");
    EXPECT_EQ(status.TotalFileCount(), 0);

    status.IncTotalBytes(100);
    status.DecTotalBytes(30);
    status.IncTransferTotalBytes(10);
    EXPECT_EQ(status.GetTotalBytes(), 70u);
    EXPECT_EQ(status.GetTransferTotalBytes(), 10u);

    status.PushTransferringId("a");
    status.PushTransferringId("a");
    status.PushTransferringId("b");
    EXPECT_EQ(status.TransferringIdCount(), 2);
    EXPECT_EQ(status.PopTransferringId(0), "a");
    EXPECT_EQ(status.PopTransferringId(-1), "");
    EXPECT_EQ(status.PopTransferringId(2), "");
    EXPECT_EQ(status.TransferringIdCount(), 2);

    status.PushTransferCompletedId("a");
    status.PushTransferCompletedId("never-transferring");
    status.PushTransferCompletedId("a");
    status.PushTransferCancelId("b");
    EXPECT_EQ(status.TransferringIdCount(), 0);
    EXPECT_EQ(status.TransferCompletedIdCount(), 3);
    EXPECT_EQ(status.PopTransferCompletedId(2), "a");
    EXPECT_EQ(status.PopTransferCancelId(0), "b");
}

} // namespace
