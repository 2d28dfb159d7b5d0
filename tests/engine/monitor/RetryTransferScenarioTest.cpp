#include <gtest/gtest.h>

#include "engine/monitor/RetryTransferScenario.h"

#include <utility>
#include <vector>

namespace {

TEST(RetryTransferScenario, BuiltInRowsGiveTheDelayByRetryCount)
{
    const CRetryTransferScenario scenario;
    const std::vector<std::pair<int, int>> delays = {{-5, 0},    {-1, 0},    {0, 60},    {10, 60},
                                                     {11, 600},  {20, 600},  {21, 1800}, {30, 1800},
                                                     {31, 3600}, {40, 3600}, {41, -1},   {999999, -1}};
    for (const auto& [count, delay] : delays)
        EXPECT_EQ(scenario.GetDelaySecond(count), delay) << "count " << count;
}

TEST(RetryTransferScenario, OwnRowsFirstMatchWinsAndOpenEnded)
{
    struct Case {
        const wchar_t* text;
        std::vector<std::pair<int, int>> delays;
    };
    const std::vector<Case> cases = {
        {L"{}", {{0, -1}, {-1, 0}}},
        {L"not json", {{0, -1}, {3, -1}, {-2, 0}}},
        {L"{\"retryTransferScenario\": []}", {{0, -1}}},
        // No maximum: open-ended from its minimum.
        {L"{\"retryTransferScenario\": [{\"minReteryCount\": 5, \"delaySecond\": 7}]}",
         {{0, -1}, {4, -1}, {5, 7}, {100000, 7}}},
        // Overlapping rows: the earlier one decides.
        {L"{\"retryTransferScenario\": [{\"minReteryCount\": 0, \"maxReteryCount\": 3, \"delaySecond\": 1},"
         L"{\"minReteryCount\": 2, \"maxReteryCount\": 9, \"delaySecond\": 2}]}",
         {{2, 1}, {3, 1}, {4, 2}, {10, -1}}},
    };
    for (const Case& c : cases) {
        CRetryTransferScenario scenario{CRetryTransferScenario::Empty{}};
        scenario.SetRetryTransferScenario(c.text);
        for (const auto& [count, delay] : c.delays)
            EXPECT_EQ(scenario.GetDelaySecond(count), delay) << "count " << count;
    }
}

} // namespace
