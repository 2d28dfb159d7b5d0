#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "tests/engine/filemodel/SliceTestSupport.h"

namespace {

using tolv::test::IV;
using tolv::test::MakeSlice;

struct Range {
    std::uint64_t start;
    std::uint64_t end;
};

std::vector<Range> Ranges(const CTransferFileInfo& file)
{
    std::vector<Range> ranges;
    for (std::int32_t i = 0; i < file.GetFileSliceCount(); ++i) {
        const auto slice = file.GetFileSliceFromIndex(i);
        ranges.push_back({slice->GetTransferStartOffset(), slice->GetTransferEndOffset()});
    }
    return ranges;
}

TEST(SliceMap, NextStartOffsetSearchesGapsUntilNoneIsLeft)
{
    CUploadFileInfo file;
    EXPECT_EQ(file.GetNextTransferStartOffset(), 0u);
    file.InsertFileSlices(MakeSlice(0, 99));
    file.InsertFileSlices(MakeSlice(100, 199));
    file.InsertFileSlices(MakeSlice(300, 399));
    EXPECT_EQ(file.GetNextTransferStartOffset(), 200u);
    EXPECT_TRUE(file.IsSearchNextTransferStartOffset());

    file.InsertFileSlices(MakeSlice(200, 299));
    EXPECT_EQ(file.GetNextTransferStartOffset(), 400u);
    EXPECT_FALSE(file.IsSearchNextTransferStartOffset());

    // With the search off, a later gap is not looked for...
    file.InsertFileSlices(MakeSlice(500, 599));
    EXPECT_EQ(file.GetNextTransferStartOffset(), 600u);
    // ...until a resume switches it on again.
    file.InitFileSliceCreationCompleted();
    EXPECT_EQ(file.GetNextTransferStartOffset(), 400u);
}

TEST(SliceMap, MissingFirstRangeIsTheNextSliceToMake)
{
    CUploadFileInfo file;
    file.SetFileSize(300);
    auto middle = MakeSlice(100, 199);
    middle->SetCreationComplete(true);
    auto last = MakeSlice(200, 299);
    last->SetCreationComplete(true);
    file.InsertFileSlices(middle);
    file.InsertFileSlices(last);

    EXPECT_EQ(file.GetNextTransferStartOffset(), 0u);
    EXPECT_FALSE(file.CheckCreateSliceComplete());
    EXPECT_EQ(file.GetNextTransferFileSlice(false), nullptr);

    auto first = MakeSlice(0, 99);
    first->SetCreationComplete(true);
    file.InsertFileSlices(first);
    EXPECT_TRUE(file.CheckCreateSliceComplete());
    EXPECT_EQ(file.GetNextTransferStartOffset(), 300u);
}

TEST(SliceMap, LookupsByIndexAndOffset)
{
    CUploadFileInfo file;
    for (std::uint64_t start : {0u, 100u, 200u}) {
        file.InsertFileSlices(MakeSlice(start, start + 99, start == 0));
    }
    // A second slice at a known offset is not taken.
    file.InsertFileSlices(MakeSlice(100, 149));
    EXPECT_EQ(file.GetFileSliceCount(), 3);
    EXPECT_EQ(file.GetFileSliceFromIndex(1)->GetTransferEndOffset(), 199u);
    EXPECT_EQ(file.GetFileSliceFromIndex(-1), nullptr);
    EXPECT_EQ(file.GetFileSliceFromIndex(3), nullptr);

    EXPECT_EQ(file.GetFileSliceFromStartOffset(50), nullptr);
    EXPECT_TRUE(file.IsFileSliceTransferCompleted(50));
    EXPECT_FALSE(file.IsFileSliceTransferCompleted(150));
    EXPECT_FALSE(file.IsFileSliceTransferCompleted(1000));

    file.EraseFileSlice(100);
    file.EraseFileSlice(12345);
    EXPECT_EQ(file.GetFileSliceCount(), 2);
}

TEST(SliceMap, MergesRunsOfCompletedMergeEnabledSlices)
{
    struct Case {
        const char* name;
        std::vector<std::array<bool, 2>> slices; // completed, enable merge; 100 bytes each from 0
        std::vector<Range> expected;
    };
    const Case cases[] = {
        {"three merge into one", {{true, true}, {true, true}, {true, true}}, {{0, 299}}},
        {"a not merge-enabled slice stops the run",
         {{true, true}, {true, false}, {true, true}},
         {{0, 99}, {100, 199}, {200, 299}}},
        {"an unfinished slice in between",
         {{true, true}, {false, true}, {true, true}, {true, true}},
         {{0, 99}, {100, 199}, {200, 399}}},
        {"nothing to merge", {{false, false}, {false, false}}, {{0, 99}, {100, 199}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUploadFileInfo file;
        std::uint64_t start = 0;
        std::int64_t completedBytes = 0;
        for (const auto& flags : c.slices) {
            auto slice = MakeSlice(start, start + 99, flags[0], flags[1]);
            slice->SetTotalTransferBytes(100);
            completedBytes += 100;
            file.InsertFileSlices(slice);
            start += 100;
        }
        const auto ranges = Ranges(file);
        ASSERT_EQ(ranges.size(), c.expected.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges[i].start, c.expected[i].start);
            EXPECT_EQ(ranges[i].end, c.expected[i].end);
        }
        std::int64_t total = 0;
        for (std::int32_t i = 0; i < file.GetFileSliceCount(); ++i) {
            total += file.GetFileSliceFromIndex(i)->GetTotalTransferBytes();
        }
        EXPECT_EQ(total, completedBytes);
    }
}

TEST(SliceMap, MergedSliceIsMarkedAndSliceSizeComesFromAnUnmergedOne)
{
    CUploadFileInfo file;
    for (std::uint64_t start : {0u, 100u, 200u}) {
        file.InsertFileSlices(MakeSlice(start, start + 99, true, true));
    }
    file.InsertFileSlices(MakeSlice(300, 399));
    ASSERT_EQ(file.GetFileSliceCount(), 2);
    EXPECT_TRUE(file.GetFileSliceFromIndex(0)->IsMergeSlice());
    EXPECT_TRUE(file.GetFileSliceFromIndex(0)->IsTransferCompleted());
    EXPECT_EQ(file.GetSliceSizeCalculation(), 100);
    file.SetSliceSize(4096);
    EXPECT_EQ(file.GetSliceSizeCalculation(), 4096);
}

TEST(SliceMap, NextSliceToSendSkipsMadeSlicesAndStopsAtGaps)
{
    CUploadFileInfo file;
    auto completed = MakeSlice(0, 99, true);
    auto queued = MakeSlice(100, 199);
    queued->SetCreationComplete(true);
    auto waiting = MakeSlice(200, 299);
    file.InsertFileSlices(completed);
    file.InsertFileSlices(queued);
    file.InsertFileSlices(waiting);
    EXPECT_EQ(file.GetNextTransferFileSlice(false), waiting);

    waiting->SetCreationComplete(true);
    EXPECT_EQ(file.GetNextTransferFileSlice(false), nullptr);
    EXPECT_FALSE(file.IsExistNotTransferFileSlice());
    // The flag is off: nothing is looked at until a retry resets the slices.
    waiting->SetCreationComplete(false);
    EXPECT_EQ(file.GetNextTransferFileSlice(false), nullptr);
    EXPECT_EQ(file.GetNextTransferFileSlice(true), waiting);

    // Retry: unfinished slices are to be sent again, completed ones stay.
    queued->SetTransferStart(true);
    file.InitFileSliceCreationCompleted();
    EXPECT_FALSE(queued->IsCreationComplete());
    EXPECT_FALSE(queued->IsTransferStart());
    EXPECT_TRUE(completed->IsTransferCompleted());
    EXPECT_EQ(file.GetNextTransferFileSlice(false), queued);

    // A slice behind a gap is not handed out; the gap comes first.
    CUploadFileInfo gapped;
    gapped.InsertFileSlices(MakeSlice(0, 99, true));
    gapped.InsertFileSlices(MakeSlice(200, 299));
    EXPECT_EQ(gapped.GetNextTransferFileSlice(false), nullptr);
    EXPECT_TRUE(gapped.IsExistNotTransferFileSlice());
    EXPECT_EQ(gapped.GetNextTransferStartOffset(), 100u);
}

TEST(SliceMap, CreationCompleteNeedsCoverageFromByteZero)
{
    struct Case {
        const char* name;
        bool download;
        bool tempSize;
        std::uint64_t fileSize;
        bool folder;
        std::vector<Range> made;
        bool expected;
    };
    const Case cases[] = {
        {"upload covered", false, false, 250, false, {{0, 99}, {100, 199}, {200, 249}}, true},
        {"upload gap", false, false, 250, false, {{0, 99}, {200, 249}}, false},
        {"upload first range missing", false, false, 250, false, {{100, 199}, {200, 249}}, false},
        {"upload folder", false, false, 10, true, {}, true},
        {"upload empty file", false, false, 0, false, {}, true},
        {"download covered", true, false, 250, false, {{0, 99}, {100, 199}, {200, 249}}, true},
        {"download first range missing", true, false, 250, false, {{100, 199}, {200, 249}}, false},
        {"download provisional size", true, true, 1, false, {{0, 99}}, true},
        {"download provisional size without slices", true, true, 1, false, {}, false},
        {"download provisional size not from 0", true, true, 1, false, {{100, 199}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CTransferFileInfo> file;
        if (c.download) {
            auto download = std::make_unique<CDownloadFileInfo>();
            download->IsTempFileSize(c.tempSize);
            file = std::move(download);
        } else {
            file = std::make_unique<CUploadFileInfo>();
        }
        file->SetFileSize(c.fileSize);
        file->SetFolder(c.folder);
        for (const Range& range : c.made) {
            auto slice = MakeSlice<CDownloadFileSlice>(range.start, range.end);
            slice->SetCreationComplete(true);
            file->InsertFileSlices(slice);
        }
        EXPECT_EQ(file->CheckCreateSliceComplete(), c.expected);
    }
}

TEST(SliceMap, EncryptedUploadIsCompleteAtThePlaintextEnd)
{
    // 250 plaintext bytes become 256 cipher bytes: the last slice's transfer
    // range carries the padding, its encrypt range ends at the file's end.
    CEncryptFileInfo file;
    file.SetCrypt(true);
    file.SetFileSize(250);
    file.SetEncryptFileSize(256);
    const Range plain[] = {{0, 99}, {100, 199}, {200, 249}};
    for (const Range& range : plain) {
        auto slice = MakeSlice<CEncryptFileSlice>(range.start, range.end == 249 ? 255 : range.end);
        slice->SetEncryptStartOffset(range.start);
        slice->SetEncryptEndOffset(range.end);
        slice->SetCreationComplete(true);
        file.InsertFileSlices(slice);
        EXPECT_EQ(file.CheckCreateSliceComplete(), range.end == 249);
    }
    EXPECT_EQ(file.GetEncryptFileSize(), 256u);
}

TEST(SliceMap, EncryptIVComesFromTheSliceEndingBeforeTheStart)
{
    CEncryptFileInfo file;
    file.SetCrypt(true);
    const auto fileIV = IV(0xF1);
    file.SetEncryptIV(fileIV.data());

    std::array<unsigned char, 16> iv{};
    ASSERT_TRUE(file.GetNextEncryptIV(0, iv.data()));
    EXPECT_EQ(iv, fileIV);
    // No slice yet before offset 100: an error, not the file's IV.
    iv.fill(0);
    EXPECT_FALSE(file.GetNextEncryptIV(100, iv.data()));
    EXPECT_EQ(iv, IV(0));

    // Three completed slices merge into [0,299]; the merged slice keeps the
    // chaining value after its last member, so a new slice at 300 still
    // continues the chain although no slice starts at 200.
    for (unsigned char k = 0; k < 3; ++k) {
        auto slice = MakeSlice<CEncryptFileSlice>(k * 100u, k * 100u + 99, true, true);
        slice->SetEncryptStartOffset(k * 100u);
        slice->SetEncryptEndOffset(k * 100u + 99);
        const auto before = IV(static_cast<unsigned char>(0x10 + k));
        const auto after = IV(static_cast<unsigned char>(0x11 + k));
        slice->SetBeginningEncryptIV(before.data());
        slice->SetEncryptIV(after.data());
        file.InsertFileSlices(slice);
    }
    ASSERT_EQ(file.GetFileSliceCount(), 1);
    ASSERT_TRUE(file.GetNextEncryptIV(300, iv.data()));
    EXPECT_EQ(iv, IV(0x13));
    // Encrypting the first slice again starts from its own beginning IV.
    ASSERT_TRUE(file.GetNextEncryptIV(0, iv.data()));
    EXPECT_EQ(iv, fileIV);

    // A slice of another size in front of the gap: found by its end.
    auto odd = MakeSlice<CEncryptFileSlice>(300, 349);
    odd->SetEncryptStartOffset(300);
    odd->SetEncryptEndOffset(349);
    const auto oddBefore = IV(0x20);
    const auto oddAfter = IV(0x21);
    odd->SetBeginningEncryptIV(oddBefore.data());
    odd->SetEncryptIV(oddAfter.data());
    file.InsertFileSlices(odd);
    ASSERT_TRUE(file.GetNextEncryptIV(350, iv.data()));
    EXPECT_EQ(iv, oddAfter);
    ASSERT_TRUE(file.GetNextEncryptIV(300, iv.data()));
    EXPECT_EQ(iv, oddBefore);
    EXPECT_FALSE(file.GetNextEncryptIV(400, iv.data()));
}

TEST(SliceMap, CompletionIsSignalledOnceUntilRetry)
{
    CUploadFileInfo file;
    auto slice = MakeSlice(0, 99);
    file.InsertFileSlices(slice);
    slice->SetTransferCompleted(true);
    // Not before every slice has been made.
    EXPECT_FALSE(file.IsTransferCompletedAllFileSlice());
    EXPECT_FALSE(file.CheckSignalAttachFileCompleted());

    file.SetCreationSliceCompleted(true);
    EXPECT_TRUE(file.IsTransferCompletedAllFileSlice());
    EXPECT_TRUE(file.CheckSignalAttachFileCompleted());
    EXPECT_FALSE(file.CheckSignalAttachFileCompleted());

    file.PrepareRetryTransfer();
    EXPECT_FALSE(file.IsCreationSliceCompleted());
    file.SetCreationSliceCompleted(true);
    EXPECT_TRUE(file.CheckSignalAttachFileCompleted());
    EXPECT_EQ(file.GetFileSliceCount(), 1); // retry keeps the slices
}

TEST(SliceMap, ClearFileSliceTakesTheBytesOffTheFile)
{
    CUploadFileInfo file;
    file.SetTransferBytes(250);
    auto first = MakeSlice(0, 99, true);
    first->SetTotalTransferBytes(100);
    auto second = MakeSlice(100, 199);
    second->SetTotalTransferBytes(40);
    second->SetTransferBytes(40);
    file.InsertFileSlices(first);
    file.InsertFileSlices(second);
    file.SetETag(0, L"etag-1");

    file.ClearFileSlice();
    EXPECT_EQ(file.GetFileSliceCount(), 0);
    EXPECT_EQ(file.GetTransferBytes(), 110u);
    EXPECT_EQ(first->GetTotalTransferBytes(), 0);
    EXPECT_FALSE(first->IsTransferCompleted());
    EXPECT_EQ(second->GetTransferBytes(), 0);
    EXPECT_EQ(file.GetPartETags(), L"");
}

// Several sender threads finish the slices of one file while a status thread
// reads it; the file must end as one merged slice, with every byte counted
// and its completion signalled to exactly one thread.
TEST(SliceMapConcurrency, SendersFinishSlicesOfOneFile)
{
    constexpr int kThreads = 8;
    constexpr int kSlicesPerThread = 25;
    constexpr std::uint64_t kSliceSize = 100;
    constexpr int kSlices = kThreads * kSlicesPerThread;

    auto file = std::make_shared<CUploadFileInfo>();
    file->SetFileSize(kSlices * kSliceSize);
    file->SetSliceSize(kSliceSize);
    for (int i = 0; i < kSlices; ++i) {
        auto slice = MakeSlice(i * kSliceSize, i * kSliceSize + kSliceSize - 1);
        slice->SetCreationComplete(true);
        file->InsertFileSlices(slice);
    }
    ASSERT_TRUE(file->CheckCreateSliceComplete());
    file->SetCreationSliceCompleted(true);

    std::atomic<int> signals{0};
    std::atomic<int> firstPasses{0};
    std::atomic<bool> done{false};
    std::thread status([&] {
        while (!done.load()) {
            (void)file->GetFileSliceCount();
            (void)file->GetTransferBytes();
            (void)file->IsFileSliceTransferCompleted(kSliceSize * 3 + 5);
            (void)file->GetNextTransferFileSlice(true);
            (void)file->IsTransferCompletedAllFileSlice();
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int k = 0; k < kSlicesPerThread; ++k) {
                const std::uint64_t start = (k * kThreads + t) * kSliceSize;
                auto slice = file->GetFileSliceFromStartOffset(start);
                if (!slice) {
                    continue; // cannot happen: only finished slices are merged away
                }
                slice->IncTransferBytes(static_cast<std::int64_t>(kSliceSize));
                slice->IncTotalTransferBytes(static_cast<std::int64_t>(kSliceSize));
                file->IncTransferBytes(kSliceSize);
                slice->SetTransferCompleted(true);
                slice->IsEnableMerge(true);
                file->MergeSlice();
                if (file->CheckSignalAttachFileCompleted()) {
                    ++signals;
                }
            }
            if (file->IsTransferPass(true)) {
                ++firstPasses;
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    done = true;
    status.join();

    EXPECT_EQ(signals.load(), 1);
    EXPECT_EQ(firstPasses.load(), 1);
    EXPECT_EQ(file->GetTransferBytes(), kSlices * kSliceSize);
    ASSERT_EQ(file->GetFileSliceCount(), 1);
    const auto merged = file->GetFileSliceFromIndex(0);
    EXPECT_EQ(merged->GetTransferEndOffset(), kSlices * kSliceSize - 1);
    EXPECT_EQ(merged->GetTotalTransferBytes(), static_cast<std::int64_t>(kSlices * kSliceSize));
}

} // namespace
