// The slice stores' lock order: a store of slices holds the file's slice
// lock and takes the store's lock; a paged load takes the store's lock only
// while it reads a page and the file's slice lock only while it attaches.
// A paged load and stores for the same file record on two threads both
// finish (and ThreadSanitizer sees no inverted order).
#include "tests/engine/database/DatabaseTestSupport.h"

#include <atomic>
#include <functional>
#include <shared_mutex>
#include <thread>

#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadFileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace tolv::test {
namespace {

// Both rounds of the test use this one transfer id; the upload and the download slices go to
// separate stores, so the second round does not meet the first one's rows.
const std::string kLockOrderId = "f0e1d2c3-b4a5-4697-8877-665544332211";
constexpr int kSlices = 40;
constexpr int kRounds = 25;

// One slice store as a set of calls, so the same two-thread test runs on the upload and the
// download side. Each call returns false on failure and takes the manager as an argument, so an
// entry holds no state of its own.
struct SliceStore {
    const char* name;
    std::function<std::shared_ptr<CTransferFileInfo>()> newFile;
    std::function<std::shared_ptr<CFileSlice>()> newSlice;
    std::function<bool(CTransferInfoDBManager&)> open;
    std::function<bool(CTransferInfoDBManager&, const std::shared_ptr<CFileInfo>&,
                       const std::shared_ptr<CFileSlice>&)>
        storeOne;
    std::function<bool(CTransferInfoDBManager&, const std::shared_ptr<CFileInfo>&)> storeAll;
    std::function<bool(CTransferInfoDBManager&, const std::shared_ptr<CFileInfo>&)> load;
};

std::vector<SliceStore> SliceStores()
{
    return {
        {"upload slices", [] { return std::make_shared<CUploadFileInfo>(); },
         [] { return std::make_shared<CFileSlice>(); },
         [](CTransferInfoDBManager& m) { return m.CreateUploadFileSliceTable(kLockOrderId); },
         [](CTransferInfoDBManager& m, const auto& f, const auto& s) {
             return m.InsertUploadFileSlice(kLockOrderId, f, s);
         },
         [](CTransferInfoDBManager& m, const auto& f) { return m.InsertUploadFileSlices(kLockOrderId, f); },
         [](CTransferInfoDBManager& m, const auto& f) { return m.LoadUploadFileSlice(kLockOrderId, f); }},
        {"download slices", [] { return std::make_shared<CDownloadFileInfo>(); },
         [] { return std::make_shared<CDownloadFileSlice>(); },
         [](CTransferInfoDBManager& m) { return m.CreateDownloadFileSliceTable(kLockOrderId); },
         [](CTransferInfoDBManager& m, const auto& f, const auto& s) {
             return m.InsertDownloadFileSlice(kLockOrderId, f, s);
         },
         [](CTransferInfoDBManager& m, const auto& f) { return m.InsertDownloadFileSlices(kLockOrderId, f); },
         [](CTransferInfoDBManager& m, const auto& f) { return m.LoadDownloadFileSlice(kLockOrderId, f); }},
    };
}

class SliceStoreLockOrderTest : public DatabaseTest {};

TEST_F(SliceStoreLockOrderTest, PagedLoadAndStoresOfOneRecordBothFinish)
{
    for (const SliceStore& store : SliceStores()) {
        SCOPED_TRACE(store.name);
        // The store has to be open before the first storeAll, and storeAll has to run before the
        // threads start, so that the loader finds rows from its first round.
        ASSERT_TRUE(store.open(*manager));
        const std::shared_ptr<CTransferFileInfo> file = store.newFile();
        file->SetUniqueId(std::string("unique of ") + store.name);
        for (int i = 0; i < kSlices; ++i) {
            auto slice = store.newSlice();
            // The ranges touch without overlapping, both ends included: slice 0 covers 0 to 99,
            // slice 3 covers 300 to 399.
            slice->SetTransferStartOffset(static_cast<std::uint64_t>(i) * 100);
            slice->SetTransferEndOffset(static_cast<std::uint64_t>(i) * 100 + 99);
            slice->SetTotalTransferBytes(1);
            file->InsertFileSlices(slice);
        }
        ASSERT_TRUE(store.storeAll(*manager, file));

        // Both threads add to this counter, so it is atomic; the result is checked once, after the
        // joins.
        std::atomic<int> failures{0};
        std::thread loader([&] {
            for (int round = 0; round < kRounds; ++round) {
                if (!store.load(*manager, file)) {
                    ++failures;
                }
            }
        });
        std::thread storer([&] {
            for (int round = 0; round < kRounds; ++round) {
                // The guard further down ends with the round, so this thread never holds the slice
                // lock when storeAll starts and takes that lock itself.
                if (!store.storeAll(*manager, file)) {
                    ++failures;
                }
                // As the engine's single-slice callback: the file's slice
                // lock held shared around the store.
                std::shared_lock<CSharedWordMutex> sliceLock(file->GetFileSliceMutex());
                // The slice lock is already held here, so the lookup that does not lock is used.
                // With 25 rounds and 40 slices the index runs from 0 to 24.
                const auto slice = file->GetFileSliceFromIndexNotLock(round % kSlices);
                if (!store.storeOne(*manager, file, slice)) {
                    ++failures;
                }
            }
        });
        // Two threads waiting for each other's lock would show up here as a join that does not
        // return, not as a failed expectation.
        loader.join();
        storer.join();
        EXPECT_EQ(failures.load(), 0);
        // Loading a slice the file already has must not attach it twice, so 25 loads leave the
        // count at 40.
        EXPECT_EQ(file->GetFileSliceCount(), kSlices);
        // The byte total does grow with the rounds: 40 slices of 1 byte each over 25 rounds give
        // 1000.
        EXPECT_EQ(file->GetTransferBytes(), static_cast<std::uint64_t>(kSlices * kRounds));
    }
}

} // namespace
} // namespace tolv::test
