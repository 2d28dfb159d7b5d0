#include <gtest/gtest.h>

#include "agent/monitor/RemoveFilesThread.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace fs = boost::filesystem;

namespace {

using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

std::time_t ChangeTime(const std::string& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_ctime;
}

TEST(RemoveFilesThread, SweepRemovesOldFilesAndEmptyFolders)
{
    TempDir dir;
    const std::string logs = dir.file("TOLVANE");
    fs::create_directories(logs + "/t1");
    fs::create_directories(logs + "/deep/a/b");
    WriteWholeFile(logs + "/t1/old.log", "o");
    WriteWholeFile(dir.file("target"), "t");
    fs::create_symlink(dir.file("target"), logs + "/link");

    // Files older than the delete time by a strict ">": a delete time a
    // little under a file's age removes it; one far above keeps it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::time_t now = std::time(nullptr);
    ASSERT_GT(now - ChangeTime(logs + "/t1/old.log"), 0);
    CRemoveFilesThread keepAll(logs, 3600);
    ASSERT_TRUE(keepAll.Sweep());
    EXPECT_TRUE(fs::exists(logs + "/t1/old.log"));
    EXPECT_FALSE(fs::exists(logs + "/deep/a/b")); // empty at any depth
    EXPECT_TRUE(fs::exists(logs + "/deep/a"));    // emptied by this sweep: the next one

    CRemoveFilesThread sweep(logs, 0);
    ASSERT_TRUE(sweep.Sweep());
    EXPECT_FALSE(fs::exists(logs + "/t1/old.log"));
    EXPECT_FALSE(fs::exists(logs + "/t1")); // top-level folder emptied by the sweep
    EXPECT_FALSE(fs::symlink_status(logs + "/link").type() == fs::symlink_file);
    EXPECT_TRUE(fs::exists(dir.file("target")));
    ASSERT_TRUE(sweep.Sweep());
    EXPECT_TRUE(fs::is_directory(logs));
    EXPECT_TRUE(fs::is_empty(logs));
}

TEST(RemoveFilesThread, StopsDuringThePauseAndWithoutFolder)
{
    TempDir dir;
    CRemoveFilesThread thread(dir.file("missing"), 86400);
    thread.Run();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    thread.Terminate();
    // The destructor joins: the worker has left its day-long pause.
}

} // namespace
