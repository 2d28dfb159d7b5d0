// The 30-day cleanup of the transfer-state folder, its "now" set by the
// test: a file's status-change time cannot be set back, so the clock moves
// forward instead.
#include "tests/engine/database/DatabaseTestSupport.h"

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/system/FileCheck.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferStateSweeper.h"
#include "engine/filemodel/DownloadFileInfo.h"

namespace fs = boost::filesystem;

namespace tolv::test {
namespace {

constexpr std::int64_t kThirtyDays = 2592000;

std::int64_t ChangeTime(const std::string& path)
{
    std::int64_t changeTime = 0;
    EXPECT_TRUE(GetFileTimes(path, &changeTime, nullptr, nullptr)) << path;
    return changeTime;
}

// Returns once the wall clock has passed the given second, so that files
// made afterwards have a later status-change time.
void PassSecond(std::int64_t second)
{
    while (std::time(nullptr) <= second) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class CleanupTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        fs::create_directories(StateFolder());
    }
    void TearDown() override
    {
        CTolvClock::SetUniversalSource(nullptr);
        DatabaseTest::TearDown();
    }

    bool Sweep(std::int64_t now, std::set<std::string> open = {})
    {
        TransferStateSweeper::Hooks hooks;
        hooks.stopRequested = [] { return false; };
        hooks.isTransferOpen = [open](const std::string& id) { return open.count(id) != 0; };
        hooks.transferFolderRemoved = [this](const std::string& id) { removedTransfers.push_back(id); };
        return TransferStateSweeper(StateFolder(), kThirtyDays, hooks).Sweep(now);
    }

    std::string Make(const std::string& relative)
    {
        const std::string path = StateFolder() + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        WriteWholeFile(path, "store");
        return path;
    }

    std::vector<std::string> removedTransfers;
};

TEST_F(CleanupTest, ThirtyDaysStayOneSecondMoreGoes)
{
    const std::string store = Make("t1/transferUploadFileInfo");
    const std::int64_t changed = ChangeTime(store);
    ASSERT_TRUE(Sweep(changed + kThirtyDays));
    EXPECT_TRUE(fs::exists(store));
    ASSERT_TRUE(Sweep(changed + kThirtyDays + 1));
    EXPECT_FALSE(fs::exists(store));
    EXPECT_FALSE(fs::exists(StateFolder() + "/t1"));
    EXPECT_EQ(removedTransfers, std::vector<std::string>{"t1"});
}

TEST_F(CleanupTest, OnlyTheOldFileOfAFolderGoes)
{
    const std::string old = Make("t1/transferUploadFileInfo");
    const std::int64_t oldChanged = ChangeTime(old);
    PassSecond(oldChanged);
    const std::string fresh = Make("t1/transferUploadFileSlice");
    ASSERT_GT(ChangeTime(fresh), oldChanged);
    ASSERT_TRUE(Sweep(oldChanged + kThirtyDays + 1));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(removedTransfers.empty());
}

// An emptied sub-folder goes without touching resume entries; the transfer
// folder left empty goes with them.
TEST_F(CleanupTest, EmptyFoldersGoAndOnlyTransferFoldersDropResumeEntries)
{
    fs::create_directories(StateFolder() + "/empty-transfer");
    fs::create_directories(StateFolder() + "/t2/sub");
    ASSERT_TRUE(Sweep(std::time(nullptr)));
    EXPECT_FALSE(fs::exists(StateFolder() + "/empty-transfer"));
    EXPECT_FALSE(fs::exists(StateFolder() + "/t2"));
    std::sort(removedTransfers.begin(), removedTransfers.end());
    EXPECT_EQ(removedTransfers, (std::vector<std::string>{"empty-transfer", "t2"}));
}

TEST_F(CleanupTest, GlobalFilesLinksAndOpenStoresAreLeftAlone)
{
    for (const char* global : {"transferInfo", "downloadResumeFileInfo", "domain", "relay"}) {
        Make(global);
    }
    TempDir outside;
    WriteWholeFile(outside.file("precious"), "keep");
    fs::create_directories(outside.file("folder"));
    WriteWholeFile(outside.file("folder/precious"), "keep");
    fs::create_directory_symlink(outside.file("folder"), StateFolder() + "/linked-transfer");
    Make("t3/transferDownloadFileInfo");
    fs::create_directory_symlink(outside.file("folder"), StateFolder() + "/t3/linked-folder");
    fs::create_symlink(outside.file("precious"), StateFolder() + "/t3/linked-file");
    const std::string busy = Make("busy/transferUploadFileInfo");

    ASSERT_TRUE(Sweep(std::time(nullptr) + 10 * kThirtyDays, {"busy"}));
    for (const char* global : {"transferInfo", "downloadResumeFileInfo", "domain", "relay"}) {
        EXPECT_TRUE(fs::exists(GlobalFile(global))) << global;
    }
    EXPECT_TRUE(fs::exists(outside.file("precious")));
    EXPECT_TRUE(fs::exists(outside.file("folder/precious")));
    EXPECT_TRUE(fs::is_symlink(StateFolder() + "/linked-transfer"));
    EXPECT_TRUE(fs::is_symlink(StateFolder() + "/t3/linked-folder"));
    EXPECT_FALSE(fs::exists(StateFolder() + "/t3/transferDownloadFileInfo"));
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_TRUE(removedTransfers.empty());
}

TEST_F(CleanupTest, StopEndsTheSweepAndAMissingFolderIsNothingToDo)
{
    Make("t4/transferUploadFileInfo");
    TransferStateSweeper::Hooks hooks;
    hooks.stopRequested = [] { return true; };
    hooks.isTransferOpen = [](const std::string&) { return false; };
    hooks.transferFolderRemoved = [](const std::string&) {};
    EXPECT_FALSE(
        TransferStateSweeper(StateFolder(), kThirtyDays, hooks).Sweep(std::time(nullptr) + 2 * kThirtyDays));
    EXPECT_TRUE(fs::exists(StateFolder() + "/t4/transferUploadFileInfo"));
    EXPECT_TRUE(TransferStateSweeper(databaseFolder.file("none"), kThirtyDays, hooks).Sweep(0));
}

boost::posix_time::ptime& ClockValue()
{
    static boost::posix_time::ptime value;
    return value;
}

boost::posix_time::ptime TestClock()
{
    return ClockValue();
}

// The agent's thread: a sweep at once through the manager's own stores,
// and a wait that destruction ends at once.
TEST_F(CleanupTest, ThreadSweepsAtOnceAndStopsAtDestruction)
{
    ClockValue() = boost::posix_time::microsec_clock::universal_time() + boost::posix_time::hours(24 * 40);
    CTolvClock::SetUniversalSource(&TestClock);
    ASSERT_TRUE(manager->CreateTable());
    Make("gone/transferUploadFileInfo");
    ASSERT_TRUE(manager->CreateVirtualFileInfoTable("open", false));
    auto file = std::make_shared<CDownloadFileInfo>();
    file->SetFileName(L"f");
    file->SetTolvaneFileName(L"f.tlv0");
    file->SetDownloadPath(Utf8ToWide(databaseFolder.path()));
    ASSERT_TRUE(manager->InsertDownloadResumeFileInfo("gone", "https://d.example", file));

    manager->RunRemoveTransferInfoDbFilesThread();
    manager->RunRemoveTransferInfoDbFilesThread();
    const auto resumeRows = [this] {
        return QueryValue(GlobalFile("downloadResumeFileInfo"),
                          "SELECT count(*) FROM downloadResumeFileInfo_table;");
    };
    for (int i = 0; i < 1500 && (fs::exists(StateFolder() + "/gone") || resumeRows() != "0"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(fs::exists(StateFolder() + "/gone"));
    EXPECT_EQ(resumeRows(), "0");
    EXPECT_TRUE(fs::exists(TransferFile("open", "virtualFileInfo")));
    EXPECT_TRUE(fs::exists(GlobalFile("transferInfo")));

    auto destroyed = std::async(std::launch::async, [this] { manager.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    destroyed.wait();
}

} // namespace
} // namespace tolv::test
