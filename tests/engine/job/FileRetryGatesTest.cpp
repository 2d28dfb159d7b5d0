#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/job/FileRetryGates.h"
#include "engine/job/TransferItem.h"

namespace {

TEST(FileRetryGatesTest, AFileWrittenWholeLeavesNoGateWhateverItsFetchesDoAfter)
{
    // What a session whose fetch of the file ended does once the writer let
    // go of the file's gate.
    struct Case {
        const char* name;
        std::function<void(CFileRetryGates&, const CFileRetryGates::Turn&)> after;
    };
    const std::vector<Case> cases = {
        {"nothing", [](CFileRetryGates&, const CFileRetryGates::Turn&) {}},
        {"the probe leaves",
         [](CFileRetryGates& gates, const CFileRetryGates::Turn& turn) {
             EXPECT_TRUE(gates.Left("a", turn).empty());
         }},
        {"a reply brought bytes",
         [](CFileRetryGates& gates, const CFileRetryGates::Turn&) {
             EXPECT_TRUE(gates.Opened("a").empty());
         }},
        {"its retries end", [](CFileRetryGates& gates,
                               const CFileRetryGates::Turn&) { EXPECT_TRUE(gates.Release("a").empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFileRetryGates gates;
        const CFileRetryGates::Turn turn = gates.Enter("a", std::make_shared<CTransferItem>());
        ASSERT_TRUE(turn.probe);
        gates.Enter("b", std::make_shared<CTransferItem>());
        EXPECT_EQ(gates.Count(), 2u);
        gates.Forget("a");
        c.after(gates, turn);
        EXPECT_EQ(gates.Count(), 1u);
        // The other file keeps its rule: its probe is still out, so a second
        // range of it waits aside.
        EXPECT_TRUE(gates.Enter("b", std::make_shared<CTransferItem>()).parked);
    }
}

TEST(FileRetryGatesTest, AForgottenFileFetchedAgainStartsWithAProbe)
{
    CFileRetryGates gates;
    gates.Enter("a", std::make_shared<CTransferItem>());
    gates.Opened("a");
    EXPECT_FALSE(gates.Enter("a", std::make_shared<CTransferItem>()).probe);
    gates.Forget("a");
    EXPECT_TRUE(gates.Enter("a", std::make_shared<CTransferItem>()).probe);
    EXPECT_EQ(gates.Count(), 1u);
}

} // namespace
