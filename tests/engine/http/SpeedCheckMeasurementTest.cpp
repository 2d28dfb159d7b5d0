// The arithmetic of the speed check, on a clock the test moves.
#include "engine/http/SpeedCheck.h"

#include "tests/engine/http/SpeedCheckTestSupport.h"

using tolv::test::SpeedSettings;
using tolv::test::SteppingSteadyClock;

namespace {

// Samples are stored in bytes per second; this factor converts the MiB figures in the tables
// below.
constexpr std::uint64_t kMiB = 1048576;

TEST(SpeedCheckSamplerTest, SamplesAreTakenOnlyAfterMoreThanTheInterval)
{
    // The clock stands still between the calls to Advance, so the gaps of 150, 200 and 250 ms are
    // exact.
    SteppingSteadyClock clock;
    CSpeedCheck check(SpeedSettings());
    // Without a last sample the first report is a sample of 0 and starts the clock.
    check.CalculateTransferSpeed(1000);
    clock.Advance(std::chrono::milliseconds(150));
    check.CalculateTransferSpeed(1000);
    clock.Advance(std::chrono::milliseconds(50));
    check.CalculateTransferSpeed(1000); // exactly the interval: still no sample
    clock.Advance(std::chrono::milliseconds(50));
    // Bytes reported between samples are carried forward: 1000 + 1000 + 2000 = 4000 in 0.25 s is
    // 16000 per second. The total also includes the first report, hence 5000.
    check.CalculateTransferSpeed(2000); // 4000 bytes since the first sample, in 250 ms
    EXPECT_EQ(check.GetTotalTransferByte(), 5000u);
    // Samples 0 and 16000: their mean.
    EXPECT_EQ(check.GetTransferSpeed(), 8000u);
}

TEST(SpeedCheckSamplerTest, TheSlowestShareIsLeftOutOfTheMean)
{
    // The share is taken from the slow end and rounded down. For 0, 1, 3, 5 at 25 percent one
    // sample goes and (1 + 3 + 5) / 3 = 3. For three samples at 50 percent, 1.5 becomes 1 and (4 +
    // 9) / 2 = 6.5. Leaving out everything gives 0 here, as pushed samples add no bytes to the
    // total.
    struct Case {
        std::vector<std::uint64_t> samples; // MiB/s
        std::int32_t excludePercent;
        double megabytes;
    } cases[] = {
        {{0, 5, 1, 3}, 25, 3.0},
        {{0, 5, 1, 3}, 0, 2.25},
        {{2, 4, 9}, 50, 6.5},
        {{4, 6}, 100, 0.0},
    };
    for (const Case& c : cases) {
        CSpeedCheck check(SpeedSettings());
        for (std::uint64_t sample : c.samples)
            check.PushTransferSpeed(sample * kMiB);
        double megabytes = -1, megabits = -1;
        std::int32_t responseTime = 0;
        // No file: the probes end at once and only the samples count.
        check.Execute(1, 200, megabytes, megabits, responseTime, c.excludePercent, 0);
        EXPECT_DOUBLE_EQ(megabytes, c.megabytes) << c.excludePercent;
        EXPECT_DOUBLE_EQ(megabits, c.megabytes * 8) << c.excludePercent;
    }
}

TEST(SpeedCheckDriverTest, DiscountAndResponseTimePerCompletedProbe)
{
    // The time of 120 is shared among the completed probes: 120 / 2 = 60 and 120 / 5 = 24. The
    // discount is a percentage taken off the speed, so 10 becomes 9. When the result is false the
    // time stays 120, yet the speeds are still written.
    struct Case {
        std::int32_t discount;
        std::int32_t completedProbes;
        double megabytes;
        bool result;
        std::int32_t responseTime;
    } cases[] = {
        {10, 2, 9.0, true, 60},
        {0, 5, 10.0, true, 24},
        {100, 2, 0.0, false, 120},
        // Bytes moved but no probe completed a request: no response time.
        {0, 0, 10.0, false, 120},
    };
    for (const Case& c : cases) {
        CSpeedCheck check(SpeedSettings());
        // The sample and the success count are planted by hand, which makes the expected figures
        // independent of any network.
        check.PushTransferSpeed(10 * kMiB);
        for (std::int32_t i = 0; i < c.completedProbes; ++i)
            check.IncSuccessCount();
        double megabytes = -1, megabits = -1;
        // Without a file the quick probe leaves the time as it came.
        std::int32_t responseTime = 120;
        EXPECT_EQ(check.Execute(5, 200, megabytes, megabits, responseTime, 0, c.discount), c.result)
            << c.discount;
        EXPECT_DOUBLE_EQ(megabytes, c.megabytes);
        EXPECT_DOUBLE_EQ(megabits, c.megabytes * 8);
        EXPECT_EQ(responseTime, c.responseTime);
    }
}

TEST(SpeedCheckDriverTest, WithoutSamplesTheSpeedIsTheByteTotalOverTheElapsedTime)
{
    // Every reading of the clock moves it by 250 ms: Execute's start and end.
    SteppingSteadyClock clock(std::chrono::milliseconds(250));
    CSpeedCheck check(SpeedSettings());
    check.CalculateTransferSpeed(kMiB); // a first report: a sample of 0
    check.IncSuccessCount();
    double megabytes = 0, megabits = 0;
    std::int32_t responseTime = 0;
    // Excluding 100 percent removes the single sample of 0, so the speed comes from the total: 1
    // MiB in 0.25 s is 4 MiB per second.
    EXPECT_TRUE(check.Execute(1, 200, megabytes, megabits, responseTime, 100, 0));
    EXPECT_DOUBLE_EQ(megabytes, 4.0);
}

TEST(SpeedCheckDriverTest, NothingMeasuredIsAFailure)
{
    CSpeedCheck check(SpeedSettings());
    double megabytes = -1, megabits = -1;
    std::int32_t responseTime = 7;
    // With no threads and no samples both speeds are overwritten with 0, while the response time
    // keeps the caller's 7.
    EXPECT_FALSE(check.Execute(0, 200, megabytes, megabits, responseTime, 0, 0));
    EXPECT_EQ(megabytes, 0.0);
    EXPECT_EQ(megabits, 0.0);
    EXPECT_EQ(responseTime, 7);
}

TEST(SpeedCheckSuccessFlagTest, OnceDownItStaysDown)
{
    CSpeedCheck check(SpeedSettings());
    EXPECT_TRUE(check.IsSuccessTransferFile());
    check.IsSuccessTransferFile(true);
    EXPECT_TRUE(check.IsSuccessTransferFile());
    // A failure has to outlast later successes, so setting the flag to true again has no effect.
    check.IsSuccessTransferFile(false);
    check.IsSuccessTransferFile(true);
    EXPECT_FALSE(check.IsSuccessTransferFile());
}

TEST(SpeedCheckTransferItemTest, TimeBudgetAndByteBudget)
{
    SteppingSteadyClock clock;
    CSpeedCheck check(SpeedSettings());
    // An item whose timer was not started counts as over time, however large its budget.
    CSpeedCheckTransferItem never(&check, 1000, 10);
    EXPECT_TRUE(never.IsOverTime());

    // The limit is inclusive: a budget of 0 is used up at once, and one of 100 ms ends at exactly
    // 100, not at 99.
    CSpeedCheckTransferItem zero(&check, 0, 10);
    zero.StartTimer();
    EXPECT_TRUE(zero.IsOverTime());

    CSpeedCheckTransferItem item(&check, 100, 10);
    item.StartTimer();
    clock.Advance(std::chrono::milliseconds(99));
    EXPECT_FALSE(item.IsOverTime());
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(item.IsOverTime());

    // Subtracting uses up the current slice (10 - 4 = 6), Init refills it to the full 10, and the
    // setter puts a new size in place at once.
    item.SubOneTimeSliceSize(4);
    EXPECT_EQ(item.GetOneTimeSliceSize(), 6u);
    item.InitOneTimeSliceSize();
    EXPECT_EQ(item.GetOneTimeSliceSize(), 10u);
    item.SetUploadFileSliceSize(3);
    EXPECT_EQ(item.GetOneTimeSliceSize(), 3u);
}

TEST(SpeedCheckCallbackTest, UploadFillsZerosWithinTheBudgetThenAbortsAtTheTimeLimit)
{
    SteppingSteadyClock clock;
    CSpeedCheck check(SpeedSettings());
    CSpeedCheckTransferItem item(&check, 100, 10);
    item.StartTimer();
    char buffer[8];
    // The buffer starts non-zero, so the zeros found afterwards must have been written by the
    // callback.
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(CSpeedCheck::SpeedCheckUpload(buffer, 1, 8, &item), 8u);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    // Of the 10-byte budget 2 are left after the first 8. The following 0 is libcurl's sign for
    // the end of the upload data.
    EXPECT_EQ(CSpeedCheck::SpeedCheckUpload(buffer, 1, 8, &item), 2u);
    EXPECT_EQ(CSpeedCheck::SpeedCheckUpload(buffer, 1, 8, &item), 0u); // the part is complete
    EXPECT_EQ(check.GetTotalTransferByte(), 10u);

    // The budget is refilled so that the time limit alone can stop the next call; with an empty
    // budget a return of 0 would also be possible.
    item.InitOneTimeSliceSize();
    clock.Advance(std::chrono::milliseconds(100));
    EXPECT_EQ(CSpeedCheck::SpeedCheckUpload(buffer, 1, 8, &item),
              static_cast<std::size_t>(CURL_READFUNC_ABORT));
    EXPECT_TRUE(item.IsEndtStart());

    // A byte budget of 0 does not limit a download. Past the time limit the callback returns 0 for
    // 8 offered bytes, and libcurl ends a transfer when fewer bytes are taken than offered.
    CSpeedCheckTransferItem download(&check, 100, 0);
    download.StartTimer();
    EXPECT_EQ(CSpeedCheck::SpeedCheckDownload(buffer, 1, 8, &download), 8u);
    EXPECT_EQ(download.GetTransferByte(), 8u);
    clock.Advance(std::chrono::milliseconds(100));
    EXPECT_EQ(CSpeedCheck::SpeedCheckDownload(buffer, 1, 8, &download), 0u);
    EXPECT_TRUE(download.IsEndtStart());
}

} // namespace
