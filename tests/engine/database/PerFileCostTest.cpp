// What a page download does for each of its files costs as much at 100,000
// files as at 1,000, counted, not timed: the per-file operations of a job
// (listed into the file list and its stored rows in batches, looked up for
// a stored earlier run, written as a slice row, marked completed in its
// row, its end entry kept, let go of by the list, the end result told),
// run on the real list and stores. A search of the list or the work per
// finished file, a per-file query without its index, or an end result
// read back row by row page by page would each make the large job's
// figure grow with its size. Every stored row's values are enciphered,
// so the large job takes tens of seconds: it runs among the long tests.
#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/JsonValue.h"
#include "common/sqlite/SqliteStatement.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadFileSlice.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/TransferJobOwner.h"
#include "engine/pagejob/PageJobResults.h"
#include "tests/engine/database/DatabaseTestSupport.h"
#include "tests/engine/filemodel/SliceTestSupport.h"

namespace {

using namespace tolv::test;

const std::string kTransfer = "flat-cost";
const std::string kRun = "run-1";
// As the page job: listed rows held up to this many, written slices
// stored in batches, a few files in flight at once.
constexpr std::size_t kListedBatch = 256;
constexpr std::size_t kSliceBatch = 64;
constexpr std::size_t kInFlight = 16;
constexpr std::int32_t kStoredPage = 1000;
constexpr unsigned long kRetriedEvery = 50;
constexpr std::uint64_t kFileSize = 1024;

// The counts per file of one kind of operation.
struct CostPerFile {
    double machineSteps = 0;
    double fullScanSteps = 0;
    double orderSlots = 0;
};

class PerFileCostTest : public DatabaseTest {
protected:
    CostPerFile Download(std::size_t files)
    {
        const std::string transfer = kTransfer + "-" + std::to_string(files);
        EXPECT_TRUE(manager->CreateDownloadFileInfoTable(transfer));
        EXPECT_TRUE(manager->CreateDownloadFileSliceTable(transfer));
        CFileInfoList list;
        CKeptEndEntries kept;
        const SqliteStepCounts before = SqliteStatement::ProcessStepCounts();

        std::vector<std::shared_ptr<CFileInfo>> listed;
        const auto storeListed = [&] {
            EXPECT_TRUE(listed.empty() || manager->InsertDownloadFileInfos(transfer, kRun, listed));
            listed.clear();
        };
        for (std::size_t i = 0; i < files; ++i) {
            auto file = std::make_shared<CDownloadFileInfo>();
            const std::string id = "file-" + std::to_string(i);
            file->SetUniqueId(id);
            file->SetRowId("row-" + std::to_string(i));
            file->SetFileName(Utf8ToWide(id + ".bin"));
            file->SetDownloadPath(L"/down");
            file->SetFileSize(kFileSize);
            EXPECT_TRUE(list.InsertFileInfo(file));
            kept.Listed(id);
            // A resumable file is first looked for in the rows of a run before.
            EXPECT_FALSE(manager->LoadDownloadFileInfoByTransferId(transfer, file));
            listed.push_back(file);
            if (listed.size() == kListedBatch)
                storeListed();
        }
        storeListed();

        ITransferJobOwner::SliceRowBatch written;
        const auto storeWritten = [&] {
            EXPECT_TRUE(written.empty() || manager->InsertDownloadSliceBatch(transfer, kRun, written));
            written.clear();
        };
        std::deque<std::shared_ptr<CFileInfo>> inFlight;
        // Files whose first try failed: they stay in the list, ahead of
        // the rest, until the retry after every other file.
        std::vector<std::shared_ptr<CFileInfo>> retried;
        const auto complete = [&](const std::shared_ptr<CFileInfo>& file) {
            auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file);
            download->SetTransferCompleted(true);
            EXPECT_TRUE(manager->InsertDownloadFirstTransferCompleted(transfer, download, true));
            WDocument entry(rapidjson::kObjectType);
            entry.AddMember(L"uniqueId",
                            WValue(Utf8ToWide(file->GetUniqueId()).c_str(), entry.GetAllocator()),
                            entry.GetAllocator());
            kept.Keep(file->GetUniqueId(), entry);
            list.EraseFileInfos({file.get()});
        };
        const auto finishOne = [&] {
            // The third oldest first, when there is one: files end out of turn.
            const std::size_t which = inFlight.size() > 2 ? 2 : 0;
            const std::shared_ptr<CFileInfo> file = inFlight[which];
            inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(which));
            if (std::stoul(file->GetUniqueId().substr(5)) % kRetriedEvery == 0)
                retried.push_back(file);
            else
                complete(file);
        };
        const std::deque<std::string> order = list.GetFileInfoOrder();
        for (const std::string& id : order) {
            const std::shared_ptr<CFileInfo> file = list.GetFileInfo(id);
            EXPECT_NE(file, nullptr) << id;
            written.emplace_back(file, MakeSlice<CDownloadFileSlice>(0, kFileSize - 1, true));
            if (written.size() == kSliceBatch)
                storeWritten();
            inFlight.push_back(file);
            if (inFlight.size() > kInFlight)
                finishOne();
        }
        storeWritten();
        while (!inFlight.empty())
            finishOne();
        for (const std::shared_ptr<CFileInfo>& file : retried)
            complete(file);
        // The job's end: the kept entries when they are every stored
        // file's, else a walk of the stored rows.
        const std::int32_t stored = manager->GetDownloadFileInfoCount(transfer, kRun);
        std::optional<PageResult> result = kept.TakeResult(static_cast<std::size_t>(stored));
        if (!result) {
            for (std::int32_t position = 0; position < stored; position += kStoredPage)
                manager->LoadDownloadFileInfo(transfer, kRun, position, kStoredPage);
        }
        const SqliteStepCounts after = SqliteStatement::ProcessStepCounts();
        EXPECT_TRUE(result.has_value());
        EXPECT_EQ(stored, static_cast<std::int32_t>(files));
        EXPECT_EQ(list.FileInfoListCount(), 0);
        const double count = static_cast<double>(files);
        return {static_cast<double>(after.machineSteps - before.machineSteps) / count,
                static_cast<double>(after.fullScanSteps - before.fullScanSteps) / count,
                static_cast<double>(list.GetOrderSlotsVisited()) / count};
    }
};

TEST_F(PerFileCostTest, EachFileOfAHundredThousandCostsWhatOneOfAThousandDoes)
{
    const CostPerFile small = Download(1000);
    const CostPerFile large = Download(100000);
    struct Kind {
        const char* name;
        double CostPerFile::*count;
    };
    for (const Kind& kind :
         {Kind{"SQLite machine steps", &CostPerFile::machineSteps},
          Kind{"SQLite steps through a table without an index", &CostPerFile::fullScanSteps},
          Kind{"slots of the list's order looked at", &CostPerFile::orderSlots}}) {
        SCOPED_TRACE(kind.name);
        std::cout << kind.name << " per file: " << small.*kind.count << " at 1,000 files, "
                  << large.*kind.count << " at 100,000\n";
        // The one added is for a count near 0 per file, where a few
        // operations of the job's own (not per file) would be a ratio.
        EXPECT_LE(large.*kind.count, small.*kind.count * 1.25 + 1);
    }
}

} // namespace
