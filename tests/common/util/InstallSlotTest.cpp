// A neighbour that is not there is reported, never stood in for: the slot's
// error line once until something is installed, the missing-install report
// at every read (a test failure in the test programs), and one line naming
// every neighbour a user was composed without.
#include "common/util/InstallSlot.h"

#include "tests/support/LogFixtures.h"
#include "tests/support/MissingInstall.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tolv::test {
namespace {

struct Service {
    int value = 0;
};

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

using InstallSlotTest = CapturedLogTest;

TEST_F(InstallSlotTest, AnEmptySlotIsLoggedOnceUntilInstalledAndReportedAtEveryRead)
{
    InstallSlot<Service> slot("test service");
    {
        ExpectMissingInstall missing("test service");
        EXPECT_FALSE(slot.Get());
        EXPECT_FALSE(slot.Get());
        EXPECT_EQ(missing.Count(), 2);
    }
    EXPECT_EQ(Occurrences(ErrorLog(), "test service is not installed"), 1u);

    auto installed = std::make_shared<Service>();
    installed->value = 7;
    slot.Install(installed);
    ASSERT_TRUE(slot.Get());
    EXPECT_EQ(slot.Get()->value, 7);

    // Taken out again: a read logs anew.
    slot.Install(nullptr);
    {
        ExpectMissingInstall missing("test service");
        EXPECT_FALSE(slot.Get());
    }
    EXPECT_EQ(Occurrences(ErrorLog(), "test service is not installed"), 2u);
}

TEST_F(InstallSlotTest, ASlotWithADefaultAnswersItAndReportsNothing)
{
    InstallSlot<Service> slot("defaulted service", [] {
        auto made = std::make_shared<Service>();
        made->value = 3;
        return made;
    });
    ASSERT_TRUE(slot.Get());
    EXPECT_EQ(slot.Get()->value, 3);
    EXPECT_EQ(slot.Get(), slot.Get()) << "the default is made once";
    EXPECT_EQ(ErrorLog().find("defaulted service"), std::string::npos);
}

TEST_F(InstallSlotTest, AUserComposedWithoutNeighboursNamesEachInOneLine)
{
    const auto there = std::make_shared<Service>();
    const std::shared_ptr<Service> absent;
    EXPECT_TRUE(NeighbourCheck("whole user").Require(there, "first").Require(there, "second").Complete());
    EXPECT_EQ(ErrorLog().find("whole user"), std::string::npos);
    {
        ExpectMissingInstall first("first neighbour");
        ExpectMissingInstall third("third neighbour");
        EXPECT_FALSE(NeighbourCheck("partial user")
                         .Require(absent, "first neighbour")
                         .Require(there, "second neighbour")
                         .Require(absent, "third neighbour")
                         .Complete());
        EXPECT_EQ(first.Count(), 1);
        EXPECT_EQ(third.Count(), 1);
    }
    EXPECT_NE(ErrorLog().find("partial user was composed without first neighbour, third neighbour"),
              std::string::npos)
        << ErrorLog();
}

} // namespace
} // namespace tolv::test
