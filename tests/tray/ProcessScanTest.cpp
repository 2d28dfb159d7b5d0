// The tray's second-instance scan of the process table: another process
// that runs the tray's own program file as the same user, never a process
// that only carries the program's name, never the scanning process itself.

#include "common/system/ProcessTable.h"

#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace tolv::test;

class ProcessScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boost::filesystem::create_directories(programs.file("opt"));
        WriteWholeFile(Program(), "tray");
        WriteWholeFile(programs.file("opt/other"), "other");
        boost::filesystem::create_directories(programs.file("copy"));
        WriteWholeFile(programs.file("copy/tolvtray.bin"), "tray");
        boost::filesystem::create_symlink(Program(), programs.file("linked"));
    }
    // A table entry: its executable and the "Uid:" line of its status.
    void Entry(const std::string& name, const std::string& executable, const std::string& uidLine)
    {
        boost::filesystem::create_directories(table.file(name));
        if (!executable.empty())
            boost::filesystem::create_symlink(executable, table.file(name + "/exe"));
        WriteWholeFile(table.file(name + "/status"),
                       "Name:\ttolvtray.bin\n" + uidLine + "Gid:\t0\t0\t0\t0\n");
    }
    std::string Program() const { return programs.file("opt/tolvtray.bin"); }
    bool Found(const std::string& program) const
    {
        return IsOtherProcessRunning(program, user, table.path());
    }

    TempDir table;
    TempDir programs;
    const uid_t user = 1000;
    const std::string self = std::to_string(::getpid());
    const std::string ownUid = "Uid:\t1000\t1000\t1000\t1000\n";
};

TEST_F(ProcessScanTest, OnlyAnotherProcessOfTheProgramFileAndUserCounts)
{
    const struct {
        const char* what;
        std::string entry;
        std::string executable;
        std::string uidLine;
        bool found;
    } cases[] = {
        {"the scanning process itself", self, Program(), ownUid, false},
        {"no number", "self", Program(), ownUid, false},
        {"zero", "0", Program(), ownUid, false},
        {"negative", "-5", Program(), ownUid, false},
        {"no executable (a kernel thread)", "7", "", ownUid, false},
        {"another program under the tray's name", "8", programs.file("copy/tolvtray.bin"), ownUid, false},
        {"another program", "9", programs.file("opt/other"), ownUid, false},
        {"the program run by another user", "10", Program(), "Uid:\t1001\t1001\t1001\t1001\n", false},
        {"the program with another effective user", "11", Program(), "Uid:\t1000\t0\t0\t0\n", false},
        {"the program with another real user", "12", Program(), "Uid:\t0\t1000\t1000\t1000\n", false},
        {"no user line", "13", Program(), "", false},
        {"the program run by the user", "14", Program(), ownUid, true},
    };
    for (const auto& c : cases) {
        Entry(c.entry, c.executable, c.uidLine);
        EXPECT_EQ(Found(Program()), c.found) << c.what;
        boost::filesystem::remove_all(table.file(c.entry));
    }
    // The program named through a symbolic link is the same file.
    Entry("15", Program(), ownUid);
    EXPECT_TRUE(Found(programs.file("linked")));
    EXPECT_FALSE(Found(programs.file("missing")));
    EXPECT_FALSE(IsOtherProcessRunning(Program(), user, table.file("missing")));
}

} // namespace
