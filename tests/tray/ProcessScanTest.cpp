// The tray's second-instance scan of the process table: a process started
// under the tray's program name, never the scanning process itself.

#include "common/system/ProcessTable.h"

#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace tolv::test;

class ProcessScanTest : public ::testing::Test {
protected:
    void Entry(const std::string& name, const std::string& cmdline)
    {
        boost::filesystem::create_directories(table.file(name));
        WriteWholeFile(table.file(name + "/cmdline"), cmdline);
    }
    bool Found() const { return IsOtherProcessNamed("tolvtray.bin", table.path()); }

    TempDir table;
    const std::string self = std::to_string(::getpid());
};

TEST_F(ProcessScanTest, OnlyAnotherProcessOfTheTraysNameCounts)
{
    const std::string name("tolvtray.bin", 12);
    const struct {
        const char* what;
        std::string entry;
        std::string cmdline;
        bool found;
    } cases[] = {
        {"the scanning process itself", self, "/usr/bin/tolvtray.bin\0x\0" "1\0", false},
        {"no number", "self", "/usr/bin/tolvtray.bin", false},
        {"zero", "0", "tolvtray.bin", false},
        {"negative", "-5", "tolvtray.bin", false},
        {"empty command line (a kernel thread)", "7", "", false},
        {"name as a later argument", "8", std::string("/bin/sh\0/opt/tolvtray.bin\0", 26), false},
        {"longer name", "9", "/opt/tolvtray.bin.old", false},
        {"other case", "10", "/opt/TOLVTRAY.BIN", false},
        {"name with its folder and arguments", "11", std::string("/opt/a b/tolvtray.bin\0/x\0", 25), true},
    };
    for (const auto& c : cases) {
        Entry(c.entry, c.cmdline);
        EXPECT_EQ(Found(), c.found) << c.what;
        boost::filesystem::remove_all(table.file(c.entry));
    }
    Entry("12", name);
    EXPECT_TRUE(Found());
    EXPECT_FALSE(IsOtherProcessNamed("tolvtray.bin", table.file("missing")));
}

} // namespace
