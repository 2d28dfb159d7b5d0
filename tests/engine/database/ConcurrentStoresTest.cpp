// Stores used from several threads at once, as the engine's threads and a
// job's thread use them: every operation holds its store's lock, and the
// results add up.
#include "tests/engine/database/DatabaseTestSupport.h"

#include <atomic>
#include <thread>

#include "common/util/TextConversion.h"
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
                manager->GetResumeDownloadFileInfo("https://d.example", std::make_shared<CFileInfoList>(), download,
                                                   transferId, rowId);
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
    EXPECT_EQ(QueryValue(GlobalFile("downloadResumeFileInfo"), "SELECT count(*) FROM downloadResumeFileInfo_table;"),
              "0");
    EXPECT_EQ(ErrorLog(), "");
}

} // namespace
} // namespace tolv::test
