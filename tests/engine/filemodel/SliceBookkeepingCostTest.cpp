// The slice map's bookkeeping per slice stays flat as files grow: the slices
// the searches look at (counted, not timed) per slice are the same for a
// file of 1,000 slices and one of 100,000. The steps are those a download
// takes for each slice: the next start, the insert, "every slice made?",
// "every range received?", "every slice written?" and the merge after the
// slice's row was stored, with 16 slices in flight.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadFileSlice.h"
#include "tests/engine/filemodel/SliceTestSupport.h"

namespace {

constexpr std::uint64_t kSliceSize = 1024;
constexpr std::size_t kInFlight = 16;

struct BookkeepingRun {
    double visitsPerSlice = 0;
    bool allWritten = false;
    bool madeOnlyAtTheEnd = true;
};

BookkeepingRun Download(std::uint64_t slices, bool enableMerge)
{
    CDownloadFileInfo file;
    file.SetFileSize(slices * kSliceSize);
    file.SetSliceSize(static_cast<std::int64_t>(kSliceSize));
    std::deque<std::shared_ptr<CDownloadFileSlice>> inFlight;
    BookkeepingRun run;
    auto finishOldest = [&] {
        const std::shared_ptr<CDownloadFileSlice> slice = inFlight.front();
        inFlight.pop_front();
        slice->IsPushComplete(true);
        file.CheckPushDownloadBufferComplete();
        slice->SetTransferCompleted(true);
        file.IsTransferCompletedAllFileSlice();
        file.MergeSliceAround(slice);
    };
    for (std::uint64_t i = 0; i < slices; ++i) {
        const std::uint64_t start = file.GetNextTransferStartOffset();
        EXPECT_EQ(start, i * kSliceSize);
        auto slice =
            tolv::test::MakeSlice<CDownloadFileSlice>(start, start + kSliceSize - 1, false, enableMerge);
        file.InsertFileSlices(slice);
        slice->SetCreationComplete(true);
        const bool made = file.CheckCreateSliceComplete();
        file.SetCreationSliceCompleted(made);
        if (made != (i + 1 == slices))
            run.madeOnlyAtTheEnd = false;
        inFlight.push_back(slice);
        if (inFlight.size() > kInFlight)
            finishOldest();
    }
    while (!inFlight.empty())
        finishOldest();
    run.allWritten = file.IsTransferCompletedAllFileSlice() && file.CheckPushDownloadBufferComplete();
    run.visitsPerSlice = static_cast<double>(file.GetSlicesVisited()) / static_cast<double>(slices);
    return run;
}

TEST(SliceBookkeepingCost, PerSliceWorkIsTheSameForSmallAndHugeFiles)
{
    for (const bool enableMerge : {false, true}) {
        SCOPED_TRACE(enableMerge ? "merge-enabled slices" : "plain slices");
        const BookkeepingRun small = Download(1000, enableMerge);
        const BookkeepingRun huge = Download(100000, enableMerge);
        EXPECT_TRUE(small.allWritten);
        EXPECT_TRUE(huge.allWritten);
        EXPECT_TRUE(small.madeOnlyAtTheEnd);
        EXPECT_TRUE(huge.madeOnlyAtTheEnd);
        // A whole-map search per slice would make the huge file's figure a
        // hundred times the small one's.
        EXPECT_LE(huge.visitsPerSlice, small.visitsPerSlice * 1.2 + 1) << small.visitsPerSlice;
        EXPECT_LE(huge.visitsPerSlice, 4.0 * kInFlight);
    }
}

} // namespace
