#include <gtest/gtest.h>

#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/monitor/FileDBManager.h"
#include "engine/monitor/RealTimeSchedule.h"
#include "tests/engine/database/DatabaseTestSupport.h"
#include "tests/engine/monitor/MonitorTestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;

namespace {

using tolv::test::MakeFile;
using tolv::test::QueryStore;
using tolv::test::TempDir;
using tolv::test::WaitUntil;

// The local wall clock of the schedules, moved by the tests.
using tolv::test::FakeLocalClock;

// A schedule that tells when its start-up scan has walked the whole folder,
// so a test changes files only after the scan has judged them, which changes
// its reader has judged, and how often its sender has looked at the clock:
// the tests wait for these, never for a fixed time.
class ObservedSchedule : public CRealTimeScheduleThread {
public:
    using CRealTimeScheduleThread::CRealTimeScheduleThread;
    ~ObservedSchedule() override { StopAndJoin(); }
    bool IsScanned() const { return m_scanned; }

    // True once the sender has made a whole check after this call; it is
    // woken rather than waited for, and a check already under way when
    // this was called does not count.
    bool SenderChecked()
    {
        const int start = m_senderChecks;
        return WaitUntil([&] {
            Notify();
            return m_senderChecks >= start + 2;
        });
    }
    // True once the reader has judged more changes of `path` than `before`
    // and ended its batch: every change made before those has been judged
    // too (the kernel hands the events over in order).
    bool ReaderJudged(const std::string& path, int before = 0)
    {
        return WaitUntil([&] { return Judged(path) > before; });
    }
    int Judged(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_judgedLock);
        const auto found = m_judged.find(path);
        return found == m_judged.end() ? 0 : found->second;
    }

protected:
    void OnScanComplete() override { m_scanned = true; }
    void RecordEntry(const CChangedEntry& entry, EFolderChange change) override
    {
        CRealTimeScheduleThread::RecordEntry(entry, change);
        m_inBatch.push_back(WideToUtf8(entry.fullPath));
    }
    void OnBatchEnd() override
    {
        CRealTimeScheduleThread::OnBatchEnd();
        std::lock_guard<std::mutex> lock(m_judgedLock);
        for (const std::string& path : m_inBatch)
            ++m_judged[path];
        m_inBatch.clear();
    }
    void SendDue(const std::string& ownerId, const std::wstring& normalizedRoot) override
    {
        CRealTimeScheduleThread::SendDue(ownerId, normalizedRoot);
        ++m_senderChecks;
    }

private:
    std::atomic<bool> m_scanned{false};
    std::atomic<int> m_senderChecks{0};
    std::vector<std::string> m_inBatch; // the reader's own
    std::mutex m_judgedLock;
    std::map<std::string, int> m_judged; // changes judged per path
};

void AdvanceClock(pt::time_duration step)
{
    FakeLocalClock::Advance(step);
}

class RealTimeScheduleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CTolvClock::SetLocalSource(FakeLocalClock::Now);
        CTolvClock::SetSteadySource(FakeLocalClock::Steady);
        CFileDBManager::Instance()->SetSqlitePath(m_dir.path());
        fs::create_directories(m_root);
        // What an upload of the schedule records: the folder and its files.
        ASSERT_TRUE(CFileDBManager::Instance()->CreateFileTable("s1"));
        Record(m_root, 0);
        MakeFile(m_root + "/known", "12345");
        Record(m_root + "/known", 5);
    }
    void TearDown() override
    {
        CRealTimeScheduleManager::FreeInstance();
        CFileDBManager::FreeInstance();
        CTolvClock::SetSteadySource(nullptr);
        CTolvClock::SetLocalSource(nullptr);
    }
    void Record(const std::string& path, std::uint64_t size)
    {
        const std::wstring wide = Utf8ToWide(path);
        ASSERT_TRUE(CFileDBManager::Instance()->InsertFileData("s1", wide, wide, size, L""));
    }
    std::unique_ptr<ObservedSchedule> Start()
    {
        auto schedule =
            std::make_unique<ObservedSchedule>("s1", Utf8ToWide(m_root), [this](const std::string& id) {
                EXPECT_EQ(id, "s1");
                ++m_notices;
                return true;
            });
        EXPECT_TRUE(schedule->RunThread());
        return schedule;
    }
    // Rewrites the recorded file as it was, no change by the new-file rule,
    // and waits until the reader has judged that: every change made before
    // this call has been judged, and none is still on its way.
    bool ReaderCaughtUp(ObservedSchedule& schedule)
    {
        const std::string known = m_root + "/known";
        const int before = schedule.Judged(known);
        MakeFile(known, "12345");
        return schedule.ReaderJudged(known, before);
    }

    TempDir m_dir;
    std::string m_root = m_dir.file("watched");
    std::atomic<int> m_notices{0};
};

TEST_F(RealTimeScheduleTest, NewFileRule)
{
    fs::create_directories(m_root + "/unknownFolder");
    struct Case {
        std::string path;
        std::uint64_t size;
        bool isNew;
    };
    const std::vector<Case> cases = {
        {m_root + "/known", 5, false},
        {m_root + "/known", 6, true},
        {m_root + "/known", 0, true},
        {m_root + "/fresh", 0, true},
        {m_root + "/unknownFolder/f", 3, false},
        {m_root + "/unknownFolder", 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRealTimeScheduleThread::IsNewFile("s1", Utf8ToWide(c.path), c.size), c.isNew) << c.path;
    EXPECT_FALSE(CRealTimeScheduleThread::IsNewFile("closed", Utf8ToWide(m_root + "/fresh"), 0));
}

TEST_F(RealTimeScheduleTest, OneNoticeAfterAQuietSecond)
{
    std::unique_ptr<ObservedSchedule> schedule = Start();
    // A scan still walking would find the new file late, after its notice.
    ASSERT_TRUE(WaitUntil([&] { return schedule->WatchCount() == 1 && schedule->IsScanned(); }));
    EXPECT_FALSE(schedule->IsNewFile());

    // Writes keep coming, less than a second apart on the clock: no notice
    // however often the sender ticks. Each write is judged before the clock
    // moves on, so none is judged late, after the notice.
    for (int i = 0; i < 3; ++i) {
        MakeFile(m_root + "/growing", std::string(static_cast<std::size_t>(i + 1) * 100, 'g'));
        ASSERT_TRUE(ReaderCaughtUp(*schedule));
        ASSERT_TRUE(schedule->IsNewFile());
        ASSERT_TRUE(schedule->SenderChecked());
        AdvanceClock(pt::milliseconds(300));
    }
    ASSERT_TRUE(schedule->SenderChecked());
    EXPECT_EQ(m_notices, 0);
    // Quiet for more than a second: one notice.
    AdvanceClock(pt::seconds(2));
    ASSERT_TRUE(WaitUntil([&] { return m_notices == 1; }));
    ASSERT_TRUE(schedule->SenderChecked());
    EXPECT_EQ(m_notices, 1);
    EXPECT_FALSE(schedule->IsNewFile());

    // A new sub-folder gives its own notice.
    fs::create_directory(m_root + "/sub");
    ASSERT_TRUE(WaitUntil([&] { return schedule->IsNewFile(); }));
    AdvanceClock(pt::seconds(2));
    ASSERT_TRUE(WaitUntil([&] { return m_notices == 2; }));
}

TEST_F(RealTimeScheduleTest, UnchangedSizesGiveNoNotice)
{
    // Rewritten last at its recorded size: once the reader has judged it,
    // it has judged the changes before it.
    const std::string last = m_root + "/last";
    MakeFile(last, "abc");
    Record(last, 3);
    std::unique_ptr<ObservedSchedule> schedule = Start();
    // A scan still walking would see the file half rewritten, a real change.
    ASSERT_TRUE(WaitUntil([&] { return schedule->WatchCount() == 1 && schedule->IsScanned(); }));
    MakeFile(m_root + "/known", "54321"); // same size
    fs::resize_file(m_root + "/known", 0);
    fs::remove(m_root + "/known");
    MakeFile(last, "xyz");
    ASSERT_TRUE(schedule->ReaderJudged(last));
    // A new file found would be due now.
    AdvanceClock(pt::seconds(5));
    ASSERT_TRUE(schedule->SenderChecked());
    EXPECT_FALSE(schedule->IsNewFile());
    EXPECT_EQ(m_notices, 0);
}

TEST_F(RealTimeScheduleTest, ChangesWhileNotRunningAreFoundByTheScan)
{
    MakeFile(m_root + "/offline", "o");
    std::unique_ptr<ObservedSchedule> schedule = Start();
    ASSERT_TRUE(WaitUntil([&] { return schedule->IsNewFile(); }));
    AdvanceClock(pt::seconds(2));
    ASSERT_TRUE(WaitUntil([&] { return m_notices == 1; }));
}

TEST_F(RealTimeScheduleTest, ManagerStoresRowsAndRunsOnlyItsOwn)
{
    std::shared_ptr<CRealTimeScheduleManager> manager = CRealTimeScheduleManager::Instance();
    manager->SetSqlitePath(m_dir.path());
    ASSERT_TRUE(manager->CreateRealTimeScheduleTable());
    ASSERT_TRUE(manager->InsertRealTimeFolderInfo("s1", Utf8ToWide(m_root), false));
    ASSERT_TRUE(manager->InsertRealTimeFolderInfo("trayRow", L"/elsewhere", true));
    ASSERT_TRUE(manager->InsertRealTimeFolderInfo("s1", Utf8ToWide(m_root + "/"), false));
    EXPECT_FALSE(manager->InsertRealTimeFolderInfo("a/b", L"/x", false));
    EXPECT_FALSE(manager->InsertRealTimeFolderInfo("..", L"/x", false));

    const std::string store = m_dir.file("fileInfo/realTime");
    const SqliteRows rows = QueryStore(store, "SELECT scheduleId, MonitoringPath, isTray FROM realTime_table "
                                              "ORDER BY scheduleId;");
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0][0].value_or(""), "s1");
    EXPECT_EQ(rows.rows[0][1]->find(m_root), std::string::npos);
    EXPECT_EQ(rows.rows[1][2].value_or(""), "1");

    const CRealTimeScheduleInfo info = manager->GetMonitoringInfo("s1");
    EXPECT_EQ(info.GetScheduleId(), "s1");
    EXPECT_EQ(info.GetMonitoringPath(), Utf8ToWide(m_root + "/"));
    EXPECT_FALSE(info.IsTray());
    EXPECT_TRUE(manager->GetMonitoringInfo("unknown").GetScheduleId().empty());
    EXPECT_EQ(manager->GetMonitoringInfoList().size(), 2u);

    EXPECT_FALSE(manager->RunThread("trayRow"));
    EXPECT_FALSE(manager->RunThread("unknown"));
    EXPECT_TRUE(manager->RunThread("s1"));
    EXPECT_TRUE(manager->RunThread("s1"));
    EXPECT_TRUE(manager->ExistThread("s1"));
    manager->RunAllRealTimeSchedule();
    EXPECT_FALSE(manager->ExistThread("trayRow"));
    manager->TerminateThread("s1");
    EXPECT_FALSE(manager->ExistThread("s1"));
    manager->TerminateThread("s1");

    // The tray program runs the tray's rows.
    manager->IsTray(true);
    manager->RunAllRealTimeSchedule();
    EXPECT_TRUE(manager->ExistThread("trayRow"));
    EXPECT_FALSE(manager->ExistThread("s1"));
    EXPECT_TRUE(manager->RemoveRealTimeFolderInfo("trayRow"));
    EXPECT_TRUE(manager->GetMonitoringInfo("trayRow").GetScheduleId().empty());
}

} // namespace
