// Stores used from several threads at once, as the engine's threads and a
// job's thread use them: every operation holds its store's lock, and the
// results add up.
#include "tests/engine/database/DatabaseTestSupport.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/sqlite/SqliteConnection.h"
#include "common/util/TextConversion.h"
#include "engine/database/JoinedWrites.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace tolv::test {
namespace {

class ConcurrentStoresTest : public DatabaseTest {};

TEST_F(ConcurrentStoresTest, WritersReadersAndHandlesOfManyTransfers)
{
    ASSERT_TRUE(manager->CreateTable());
    constexpr int kThreads = 4;
    constexpr int kRows = 30;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string id = "transfer-" + std::to_string(t % 2);
            for (int i = 0; i < kRows; ++i) {
                if (!manager->CreateUploadFileInfoTable(id)) {
                    ++failures;
                }
                auto file = std::make_shared<CUploadFileInfo>();
                file->SetRowId(std::to_string(t) + "-" + std::to_string(i));
                file->SetFilePath(L"/up/file");
                if (!manager->InsertUploadFileInfo(id, "run", file)) {
                    ++failures;
                }
                manager->LoadUploadFileInfo(id, "run", 0, 10);
                manager->GetUploadFileInfoCount(id, "run");

                const std::string own = "own-" + std::to_string(t) + "-" + std::to_string(i);
                manager->CreateLastFolderTable(own);
                manager->InsertLastFolderInfo(own, L"/a", L"a", 1, L"/", L"u");
                manager->DeleteLastFolderTable(own);

                auto download = std::make_shared<CDownloadFileInfo>();
                download->SetFileName(L"shared");
                download->SetUniqueId(own);
                download->SetTolvaneFileName(Utf8ToWide(own + ".tlv0"));
                std::string transferId;
                std::string rowId;
                if (!manager->InsertDownloadResumeFileInfo(own, "https://d.example", download)) {
                    ++failures;
                }
                manager->GetResumeDownloadFileInfo("https://d.example", std::make_shared<CFileInfoList>(),
                                                   download, transferId, rowId);
                manager->RemoveDownloadResumeFileInfo(own);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(manager->GetUploadFileInfoCount("transfer-0", "run"), 2 * kRows);
    EXPECT_EQ(manager->GetUploadFileInfoCount("transfer-1", "run"), 2 * kRows);
    EXPECT_EQ(QueryValue(GlobalFile("downloadResumeFileInfo"),
                         "SELECT count(*) FROM downloadResumeFileInfo_table;"),
              "0");
    EXPECT_EQ(ErrorLog(), "");
}

// Writes of many threads joined into batches on two real store files: every
// caller learns its own write's fate, a write that fails leaves nothing of
// itself while the others of its batch stay, and each row is in its file.
TEST_F(ConcurrentStoresTest, JoinedWritesEachKeepTheirOwnOutcome)
{
    std::map<std::string, std::unique_ptr<SqliteConnection>> stores;
    for (const std::string name : {"one", "two"}) {
        stores[name] =
            SqliteConnection::Open(databaseFolder.file(name + ".db"), SqliteConnection::kReadWriteCreate);
        ASSERT_TRUE(stores[name] && stores[name]->Execute("CREATE TABLE t (k TEXT PRIMARY KEY);"));
    }
    std::mutex storeLock;
    CJoinedWrites joined([&](const std::vector<CJoinedWrites::Pending*>& batch) {
        std::lock_guard<std::mutex> lock(storeLock);
        CJoinedWrites::RunPerConnection(batch,
                                        [&](const std::string& name) { return stores.at(name).get(); });
    });
    constexpr int kThreads = 8;
    constexpr int kWrites = 40;
    std::atomic<int> wrongOutcomes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string store = t % 2 == 0 ? "one" : "two";
            for (int i = 0; i < kWrites; ++i) {
                const std::string key = std::to_string(t) + "-" + std::to_string(i);
                // Every third write stores its row and then fails.
                const bool fails = i % 3 == 0;
                const bool written = joined.Write(store, [&](SqliteConnection& db) {
                    SqliteStatement insert = db.Prepare("INSERT INTO t (k) VALUES (?1);");
                    insert.BindText(1, key);
                    return insert.Run() && !fails;
                });
                if (written == fails)
                    ++wrongOutcomes;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrongOutcomes.load(), 0);
    const int kept = kWrites - (kWrites + 2) / 3;
    for (const std::string name : {"one", "two"}) {
        SqliteStatement count = stores[name]->Prepare(
            "SELECT count(*), sum(CAST(substr(k, instr(k, '-') + 1) AS INTEGER) % 3 = 0) FROM t;");
        SqliteRows rows;
        ASSERT_TRUE(count.ReadAll(rows));
        EXPECT_EQ(rows.rows[0][0].value_or(""), std::to_string(kThreads / 2 * kept)) << name;
        EXPECT_EQ(rows.rows[0][1].value_or(""), "0") << name << ": a failed write left its row";
    }
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(ConcurrentStoresTest, WritesThatComeWhileABatchRunsRunTogetherAsTheNextBatch)
{
    std::vector<std::size_t> batchSizes;
    std::atomic<bool> firstRuns{false};
    std::promise<void> firstMayEnd;
    std::shared_future<void> gate = firstMayEnd.get_future().share();
    CJoinedWrites joined([&](const std::vector<CJoinedWrites::Pending*>& batch) {
        batchSizes.push_back(batch.size());
        for (CJoinedWrites::Pending* pending : batch)
            pending->written = true;
        if (batchSizes.size() == 1) {
            firstRuns = true;
            gate.wait();
        }
    });
    const CJoinedWrites::Writer nothing = [](SqliteConnection&) { return true; };
    std::thread first([&] { EXPECT_TRUE(joined.Write("one", nothing)); });
    while (!firstRuns)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    constexpr int kLater = 6;
    std::vector<std::thread> later;
    std::atomic<int> returned{0};
    for (int i = 0; i < kLater; ++i)
        later.emplace_back([&] {
            EXPECT_TRUE(joined.Write("one", nothing));
            ++returned;
        });
    // All of them queued, however late their threads start.
    EXPECT_TRUE(WaitUntil([&] { return joined.Queued() == static_cast<std::size_t>(kLater); }));
    EXPECT_EQ(returned.load(), 0) << "no write runs beside the running batch";
    firstMayEnd.set_value();
    first.join();
    for (std::thread& thread : later)
        thread.join();
    EXPECT_EQ(batchSizes, (std::vector<std::size_t>{1, static_cast<std::size_t>(kLater)}));
}

} // namespace
} // namespace tolv::test
