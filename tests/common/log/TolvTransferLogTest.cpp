/*
 * Checks the log of a single transfer, whose files live in a folder named by the transfer id
 * inside the process's log folder. The settings carry both the id and the switches; an entry is
 * gated first, and the folder is made only when one gets through. The tests follow this path
 * through unusable ids, folders owned by others, failed opens, a change of day and use by several
 * threads. A fixed clock keeps file names and stamps predictable, and results are read back from
 * disk.
 */
#include "common/log/TolvTransferLog.h"

#include "common/settings/PropertyDataBase.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <memory>
#include <set>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using tolv::test::ReadWholeFile;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace fs = boost::filesystem;

namespace {

// The default is one minute before midnight, so a small step reaches the next day. The expected
// stamps show 23:59:00 with no fraction.
TolvLogTime Day(int year, int month, int day, int hour = 23, int minute = 59)
{
    return tolv::test::LogTime(year, month, day, hour, minute);
}

class TolvTransferLogTest : public tolv::test::FixedClockLogTest {
protected:
    TolvTransferLogTest() : FixedClockLogTest(Day(2024, 3, 7)) {}

    // Sets the id and leaves the switches alone, so a test that needs an optional kind has to turn
    // it on itself.
    static std::shared_ptr<CPropertyDataBase> Settings(const std::string& transferId)
    {
        auto settings = std::make_shared<CPropertyDataBase>();
        settings->SetTransferId(transferId);
        return settings;
    }

    std::string LogFolder() const { return root.path() + "/TOLVANE"; }
};

TEST_F(TolvTransferLogTest, WritesIntoFolderOfTransferIdCreatedAtFirstEntry)
{
    CTolvTransferLog log(Settings("abc"));
    const std::string folder = LogFolder() + "/abc";
    // The path can be asked for while nothing is on disk yet; the folder waits for the write
    // below.
    EXPECT_EQ(log.GetLogPath(), root.wpath() + L"/TOLVANE/abc");
    EXPECT_FALSE(fs::exists(folder));

    log.Write(LOG_LEVEL_ERROR, "failed\r\n", 0);
    EXPECT_EQ(ReadWholeFile(folder + "/2024-03-07_TOLVANE_ERROR.LOG"), "failed\r\n");
    // Nothing of the transfer lands in the process's own files.
    EXPECT_FALSE(fs::exists(LogFolder() + "/2024-03-07_TOLVANE_ERROR.LOG"));
}

TEST_F(TolvTransferLogTest, EachKindHasItsOwnFileAndGate)
{
    auto settings = Settings("t1");
    settings->SetBasicLog(true);
    settings->SetHttpLog(true);
    CTolvTransferLog log(settings);
    // Levels 4 and 8 are dropped because their switches are off, 3 and 0 because they are not one
    // kind. That leaves 1, 2, 16 and 32, hence the four files expected.
    for (int level : {1, 2, 4, 8, 16, 32, 3, 0})
        log.Write(level, std::wstring(L"level ") + std::to_wstring(level), 0);

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(LogFolder() + "/t1"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"2024-03-07_TOLVANE_BASIC.LOG", "2024-03-07_TOLVANE_HTTP.LOG",
                                            "2024-03-07_TOLVANE_ERROR.LOG",
                                            "2024-03-07_TOLVANE_TRANSFERERROR.LOG"}));
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/t1/2024-03-07_TOLVANE_HTTP.LOG"), "level 2");
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/t1/2024-03-07_TOLVANE_TRANSFERERROR.LOG"), "level 32");
}

TEST_F(TolvTransferLogTest, SwitchedOffKindCreatesNoFolder)
{
    CTolvTransferLog log(Settings("quiet"));
    // Both kinds are off, and that has to be found out before the folder is made. Otherwise a
    // transfer with nothing to log would leave an empty folder behind.
    log.Write(LOG_LEVEL_BASIC, "x", 1);
    log.Write(LOG_LEVEL_DEBUG, "x", 1);
    EXPECT_FALSE(fs::exists(LogFolder() + "/quiet"));
    log.Write(LOG_LEVEL_TRANSFER_ERROR, "y", 0);
    EXPECT_TRUE(fs::is_directory(LogFolder() + "/quiet"));
}

TEST_F(TolvTransferLogTest, IdsThatAreNotOneFolderNameUseProcessFolder)
{
    // An id is used as a folder name only if it is one plain path component. These would point at
    // the log folder itself, above it, or further down, so the writer falls back to the process's
    // folder.
    for (const std::string id : {"", ".", "..", "../escape", "a/b", "/abs"}) {
        CTolvTransferLog log(Settings(id));
        EXPECT_EQ(log.GetLogPath(), root.wpath() + L"/TOLVANE") << id;
        // All these writers append to the same file; the brackets keep the ids apart, and the file
        // holds them in loop order.
        log.Write(LOG_LEVEL_ERROR, "[" + id + "]", 0);
    }
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/2024-03-07_TOLVANE_ERROR.LOG"),
              "[][.][..][../escape][a/b][/abs]");
    // From the log folder, "../escape" would lead to this place beside it.
    EXPECT_FALSE(fs::exists(root.path() + "/escape"));
    EXPECT_FALSE(fs::exists(LogFolder() + "/a"));
}

// A transfer's folder that another user made (or a link in its place) is
// passed over as the process's is: the transfer's files go to a private
// folder beside it, which the writer names from then on.
TEST_F(TolvTransferLogTest, AFolderNotTheProcesssOwnIsPassedOverForOneBesideIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's folder";
    TempDir elsewhere;
    // Both writers are built before their folders are planted, so the owner has to be checked when
    // the first entry is written; a check at construction would find nothing yet.
    CTolvTransferLog log(Settings("planted"));
    CTolvTransferLog linked(Settings("linked"));
    fs::create_directories(LogFolder() + "/planted");
    ASSERT_EQ(::chown((LogFolder() + "/planted").c_str(), 65534, 65534), 0);
    fs::create_symlink(elsewhere.path(), LogFolder() + "/linked");
    log.Write(LOG_LEVEL_ERROR, "failed;", 0);
    linked.Write(LOG_LEVEL_ERROR, "failed too;", 0);

    // The suffix is a dash and the user id, which is -0 here because the test runs for root alone.
    const std::string beside = "-" + std::to_string(::geteuid());
    EXPECT_TRUE(fs::is_empty(LogFolder() + "/planted"));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/planted" + beside + "/2024-03-07_TOLVANE_ERROR.LOG"), "failed;");
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/linked" + beside + "/2024-03-07_TOLVANE_ERROR.LOG"),
              "failed too;");
    // After the write, the writer must report the folder it really uses and not the one its id
    // stands for. The suffix is plain ASCII, so it can be widened character by character.
    EXPECT_EQ(log.GetLogPath(),
              root.wpath() + L"/TOLVANE/planted" + std::wstring(beside.begin(), beside.end()));
    struct stat status {};
    ASSERT_EQ(::stat((LogFolder() + "/planted" + beside).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST_F(TolvTransferLogTest, EntryLayoutMatchesProcessLog)
{
    auto settings = Settings("layout");
    settings->SetHttpLog(true);
    settings->SetBasicLog(true);
    CTolvTransferLog log(settings);
    // The split text brings its own line breaks on both sides, so it is written with flags 0. A
    // stamp would land in front of the blank lines.
    log.Write(LOG_LEVEL_BASIC, CTolvLog::GetSendingLogSplit(), 0);
    log.Write(LOG_LEVEL_BASIC, "start\r\n", 1);
    log.Write(LOG_LEVEL_HTTP, L"POST\r\n", 7);
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/layout/2024-03-07_TOLVANE_BASIC.LOG"),
              "\r\n\r\n========= Sending =======================================================\r\n\r\n"
              "2024-Mar-07 23:59:00\tstart\r\n");
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/layout/2024-03-07_TOLVANE_HTTP.LOG"),
              "2024-Mar-07 23:59:00\t"
              "========================= HTTP Log Message =========================\r\n"
              "POST\r\n"
              "\r\n-----------------------------------------------------------------------\r\n");
}

// The helpers reach the transfer's own files like Write does.
TEST_F(TolvTransferLogTest, LineAndDumpHelpersWriteIntoTheTransfersFiles)
{
    auto settings = Settings("helpers");
    settings->SetHttpLog(true);
    settings->SetBasicLog(true);
    CTolvTransferLog log(settings);
    log.WriteLine(LOG_LEVEL_BASIC, "start");
    log.WriteDump(LOG_LEVEL_HTTP, L"POST\r\n");
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/helpers/2024-03-07_TOLVANE_BASIC.LOG"),
              "2024-Mar-07 23:59:00\tstart\r\n");
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/helpers/2024-03-07_TOLVANE_HTTP.LOG"),
              "2024-Mar-07 23:59:00\t"
              "========================= HTTP Log Message =========================\r\n"
              "POST\r\n"
              "\r\n-----------------------------------------------------------------------\r\n");
    EXPECT_FALSE(fs::exists(LogFolder() + "/2024-03-07_TOLVANE_BASIC.LOG"));
}

TEST_F(TolvTransferLogTest, SettingsFileGivesSwitches)
{
    WriteWholeFile(root.file("property.conf"), "{\"basicLog\": true}");
    // The file gives a switch but no transfer id, so the entry goes into the process's own folder.
    CTolvTransferLog log(root.file("property.conf"));
    log.Write(LOG_LEVEL_BASIC, "from file", 0);
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/2024-03-07_TOLVANE_BASIC.LOG"), "from file");
}

TEST_F(TolvTransferLogTest, TransferRunningPastMidnightMovesToNewDayFile)
{
    CTolvTransferLog log(Settings("night"));
    log.Write(LOG_LEVEL_ERROR, "23:59;", 0);
    // The writer lives on across midnight. Its next entry must open the new day's file in the same
    // transfer folder, and the old file must keep what it had.
    Now() = Day(2024, 3, 8, 0, 1);
    log.Write(LOG_LEVEL_ERROR, "00:01;", 0);
    // This kind has no file from the day before, so its first file must carry the new date
    // straight away.
    log.Write(LOG_LEVEL_TRANSFER_ERROR, "first of kind;", 0);
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/night/2024-03-07_TOLVANE_ERROR.LOG"), "23:59;");
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/night/2024-03-08_TOLVANE_ERROR.LOG"), "00:01;");
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/night/2024-03-08_TOLVANE_TRANSFERERROR.LOG"), "first of kind;");
    EXPECT_EQ(log.GetLogPath(), root.wpath() + L"/TOLVANE/night");
}

TEST_F(TolvTransferLogTest, FolderOrFileThatFailsIsRetriedAtNextEntry)
{
    CTolvTransferLog log(Settings("blocked"));
    // A plain file where the folder should be: the folder cannot be made.
    fs::create_directories(LogFolder());
    WriteWholeFile(LogFolder() + "/blocked", "");
    log.Write(LOG_LEVEL_ERROR, "lost;", 0);
    fs::remove(LogFolder() + "/blocked");

    // Then a folder in the way of the day's file: the open fails.
    const std::string file = LogFolder() + "/blocked/2024-03-07_TOLVANE_ERROR.LOG";
    // This makes the transfer's folder as well, so what fails now is the opening of the file and
    // no longer the making of the folder.
    fs::create_directories(file);
    log.Write(LOG_LEVEL_ERROR, "lost too;", 0);
    fs::remove(file);

    // The writer has by now failed at two different stages, and neither failure may stick. The
    // lost entries are not written later, so the file holds just this one.
    log.Write(LOG_LEVEL_ERROR, "kept;", 0);
    EXPECT_EQ(ReadWholeFile(file), "kept;");
}

TEST_F(TolvTransferLogTest, EntriesAreOnDiskAfterLastHolderGoes)
{
    auto log = std::make_shared<CTolvTransferLog>(Settings("shared"));
    auto holder = log;
    log->Write(LOG_LEVEL_ERROR, "one;", 0);
    // Dropping one holder must not end the writer, as the other still owns it. The file is read
    // only after the second reset has destroyed it.
    log.reset();
    holder->Write(LOG_LEVEL_ERROR, "two;", 0);
    holder.reset();
    EXPECT_EQ(ReadWholeFile(LogFolder() + "/shared/2024-03-07_TOLVANE_ERROR.LOG"), "one;two;");
}

TEST_F(TolvTransferLogTest, ThreadsSharingOneWriterWriteWholeEntries)
{
    auto log = std::make_shared<CTolvTransferLog>(Settings("threads"));
    constexpr int kPerThread = 1000;
    // Both threads use the one writer, unlike the process log's test, where each has its own. It
    // is captured by reference, so the pointer may be reset only after both joins.
    auto writeMany = [&log](char tag) {
        for (int i = 0; i < kPerThread; ++i)
            log->Write(LOG_LEVEL_ERROR,
                       std::string(1, tag) + std::to_string(i) + std::string(100, tag) + "\r\n", 0);
    };
    std::thread a(writeMany, 'a');
    std::thread b(writeMany, 'b');
    a.join();
    b.join();
    log.reset();

    const std::string content = ReadWholeFile(LogFolder() + "/threads/2024-03-07_TOLVANE_ERROR.LOG");
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = content.substr(start, end - start);
        // Skips the tag and the number; the rest must be 100 copies of the line's first character,
        // for example a0 followed by a hundred times a. Anything else means two entries ran into
        // each other.
        const std::size_t digits = line.find_first_not_of("0123456789", 1);
        ASSERT_EQ(line.substr(digits), std::string(100, line[0])) << line;
        seen.insert(line.substr(0, digits));
        start = end + 2;
    }
    // Each thread adds 1000 different keys, so 2000 in the set means that every entry arrived.
    EXPECT_EQ(seen.size(), 2u * kPerThread);
}

} // namespace
