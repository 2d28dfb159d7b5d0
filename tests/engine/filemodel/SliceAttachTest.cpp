// Attaching many slices at once (the stored-slice loads) must leave the same
// slice map, with the same merges, as inserting them one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadFileSlice.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "tests/engine/filemodel/SliceTestSupport.h"

namespace {

using tolv::test::IV;
using tolv::test::MakeSlice;

// A record whose slice map (and write queue, for downloads) the test reads
// directly, in one pass.
template <typename File> class Observed : public File {
public:
    // Returns a copy of the map, but the slices in it are shared with the record.
    CTransferFileInfo::FileSliceMap Slices() const { return this->m_fileSlices; }
    // Turns the record's state into one line per slice in start order, so that two records can be
    // compared as text and a difference reads plainly in the failure message.
    std::vector<std::string> Describe() const
    {
        std::vector<std::string> lines;
        for (const auto& [start, slice] : this->m_fileSlices) {
            std::string line = std::to_string(start) + "-" + std::to_string(slice->GetTransferEndOffset()) +
                               " completed " + std::to_string(slice->IsTransferCompleted()) + " merge " +
                               std::to_string(slice->IsEnableMerge()) +
                               std::to_string(slice->IsMergeSlice()) + " bytes " +
                               std::to_string(slice->GetTotalTransferBytes());
            // Encrypted slices also show their plain end and the first byte of their IV, which
            // tells which slice's values a merged one kept.
            if (const auto* encrypted = dynamic_cast<const CEncryptFileSlice*>(slice.get())) {
                line += " plain end " + std::to_string(encrypted->GetEncryptEndOffset()) + " iv " +
                        std::to_string(encrypted->GetEncryptIV()[0]);
            }
            lines.push_back(line);
        }
        // Only download records have a write queue. The branch is dropped at compile time for the
        // others, where the member would not compile.
        if constexpr (std::is_base_of_v<CDownloadFileInfo, File>) {
            for (const auto& entry : this->m_downloadSlices) {
                lines.push_back("to write " + std::to_string(entry.first));
            }
        }
        return lines;
    }
};

// What a slice is built from, kept apart from the slice itself so that the same list can be built
// twice. The end offset is inclusive.
struct SliceSpec {
    std::uint64_t start;
    std::uint64_t end;
    bool completed;
    bool enableMerge;
    std::int64_t bytes;
};

enum class Order { Ascending, Descending, Shuffled, ShuffledBlocks };

// Slices of 10 bytes over `cells` cells, most of them completed and
// merge-enabled, plus slices that reuse a start offset or overlap a cell.
std::vector<SliceSpec> Scenario(Order order, std::size_t cells, unsigned seed)
{
    // A fixed seed gives the same percentages on every run, so a failing order can be repeated.
    std::mt19937 random(seed);
    const auto percent = [&random] { return static_cast<int>(random() % 100); };
    std::vector<SliceSpec> specs;
    for (std::size_t cell = 0; cell < cells; ++cell) {
        const std::uint64_t start = cell * 10;
        // Braced initialisers are evaluated left to right, so the completed flag always takes the
        // first draw and the merge flag the second.
        specs.push_back({start, start + 9, percent() < 80, percent() < 90, 10});
        if (percent() < 3) {
            // For cell 3 this is 30 to 34 beside the cell's own 30 to 39. After a shuffle the
            // short one may arrive first and the full cell is then the one whose start is taken.
            specs.push_back({start, start + 4, true, true, 5}); // start offset taken
        }
        if (percent() < 3) {
            // For cell 3 this is 35 to 44, across the second half of its own cell and the first
            // half of cell 4.
            specs.push_back({start + 5, start + 14, true, true, 10}); // overlaps the next cell
        }
    }
    switch (order) {
    case Order::Ascending:
        break;
    case Order::Descending:
        std::reverse(specs.begin(), specs.end());
        break;
    case Order::Shuffled:
        std::shuffle(specs.begin(), specs.end(), random);
        break;
    case Order::ShuffledBlocks: {
        std::vector<std::vector<SliceSpec>> blocks;
        // Blocks of 37 keep their inner order while the blocks themselves change places, which
        // gives ascending runs with jumps between them. The last block is cut to what is left.
        for (std::size_t i = 0; i < specs.size(); i += 37) {
            blocks.emplace_back(specs.begin() + i, specs.begin() + std::min(specs.size(), i + 37));
        }
        std::shuffle(blocks.begin(), blocks.end(), random);
        specs.clear();
        for (const auto& block : blocks) {
            specs.insert(specs.end(), block.begin(), block.end());
        }
        break;
    }
    }
    return specs;
}

// Makes a new slice on each call. Merging changes the slices themselves, so two records must not
// be given the same objects.
template <typename Slice> std::shared_ptr<CFileSlice> Build(const SliceSpec& spec)
{
    auto slice = MakeSlice<Slice>(spec.start, spec.end, spec.completed, spec.enableMerge);
    slice->SetTotalTransferBytes(spec.bytes);
    if constexpr (std::is_same_v<Slice, CEncryptFileSlice>) {
        slice->SetEncryptEndOffset(spec.end);
        // The cell number cut to one byte, so neighbouring cells differ: start 2570 is cell 257
        // and gives 1.
        const auto iv = IV(static_cast<unsigned char>(spec.start / 10));
        slice->SetEncryptIV(iv.data());
    }
    return slice;
}

// The record before the load: slices that were inserted unfinished and
// finished afterwards, so they are not merged yet.
template <typename Slice, typename File> void Prepare(File& file, std::size_t cells)
{
    file.SetCrypt(std::is_same_v<Slice, CEncryptFileSlice>);
    std::vector<std::shared_ptr<CFileSlice>> finishedLater;
    // These 40 cells lie directly after the loaded range, at 15000 to 15399 for 1500 cells, so the
    // load meets slices already in the map.
    for (std::size_t cell = cells; cell < cells + 40; ++cell) {
        auto slice = Build<Slice>({cell * 10, cell * 10 + 9, false, true, 10});
        file.InsertFileSlices(slice);
        // Every fifth cell stays unfinished and breaks the row into runs of four, such as cells
        // 1501 to 1504 between 1500 and 1505.
        if (cell % 5 != 0) {
            finishedLater.push_back(slice);
        }
    }
    for (const auto& slice : finishedLater) {
        slice->SetTransferCompleted(true);
    }
}

// Runs one list of slices into two records that start out alike, one by single inserts and one by
// a single attach, and takes the inserts' result as the expected one. No merged layout is written
// out by hand.
template <typename File, typename Slice> void ExpectAttachingMergesAsInsertingEach(Order order, unsigned seed)
{
    constexpr std::size_t kCells = 1500;
    const std::vector<SliceSpec> specs = Scenario(order, kCells, seed);

    Observed<File> insertedOneByOne;
    Prepare<Slice>(insertedOneByOne, kCells);
    for (const SliceSpec& spec : specs) {
        insertedOneByOne.InsertFileSlices(Build<Slice>(spec));
    }

    Observed<File> attached;
    Prepare<Slice>(attached, kCells);
    std::vector<std::shared_ptr<CFileSlice>> slices;
    for (const SliceSpec& spec : specs) {
        slices.push_back(Build<Slice>(spec));
    }
    attached.AttachFileSlices(slices);

    const std::vector<std::string> expected = insertedOneByOne.Describe();
    const std::vector<std::string> result = attached.Describe();
    // Stops here on a difference in length, as the loop below uses one index for both lists.
    ASSERT_EQ(result.size(), expected.size());
    for (std::size_t i = 0; i < result.size(); ++i) {
        ASSERT_EQ(result[i], expected[i]) << "entry " << i;
    }
}

TEST(SliceAttach, AttachingMergesAsInsertingEachSliceDoes)
{
    struct Case {
        const char* name;
        Order order;
    };
    const Case cases[] = {
        {"ascending", Order::Ascending},
        {"descending", Order::Descending},
        {"shuffled", Order::Shuffled},
        {"shuffled blocks", Order::ShuffledBlocks},
    };
    // Counted up before each use, so the twelve runs take seeds 8 to 19 and no two share a
    // scenario.
    unsigned seed = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("upload");
            ExpectAttachingMergesAsInsertingEach<CUploadFileInfo, CFileSlice>(c.order, ++seed);
        }
        {
            SCOPED_TRACE("encrypted upload");
            ExpectAttachingMergesAsInsertingEach<CEncryptFileInfo, CEncryptFileSlice>(c.order, ++seed);
        }
        {
            SCOPED_TRACE("download");
            ExpectAttachingMergesAsInsertingEach<CDownloadFileInfo, CDownloadFileSlice>(c.order, ++seed);
        }
    }
}

// A large load: every seventh slice is unfinished, the runs between them
// merge into their first slice.
TEST(SliceAttach, ALargeLoadMergesEveryRunOfFinishedSlices)
{
    constexpr std::uint64_t kSlices = 28000;
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        std::vector<std::shared_ptr<CFileSlice>> slices;
        for (std::uint64_t i = 0; i < kSlices; ++i) {
            // Slices 3, 10, 17 and so on up to 27996 stay unfinished. That leaves slices 0 to 2
            // before the first, 27997 to 27999 after the last, and runs of six between.
            auto slice = MakeSlice(i * 10, i * 10 + 9, i % 7 != 3, true);
            slice->SetTotalTransferBytes(10);
            slices.push_back(slice);
        }
        if (descending) {
            // The same slices from the far end, so that runs have to grow towards lower offsets
            // and still come out the same.
            std::reverse(slices.begin(), slices.end());
        }
        Observed<CUploadFileInfo> file;
        file.AttachFileSlices(slices);

        // 4000 unfinished slices and 4001 merged runs.
        const CTransferFileInfo::FileSliceMap result = file.Slices();
        // 28000 / 7 = 4000 unfinished slices have 3999 runs between them and one more at either
        // end.
        ASSERT_EQ(result.size(), 8001u);
        std::int64_t bytes = 0;
        std::uint64_t nextStart = 0;
        for (const auto& [start, slice] : result) {
            const bool first = start == 0;
            // Each slice must start one past the inclusive end of the one before, so a gap or an
            // overlap left by a merge fails here.
            ASSERT_EQ(start, nextStart);
            nextStart = slice->GetTransferEndOffset() + 1;
            bytes += slice->GetTotalTransferBytes();
            const std::uint64_t length = slice->GetTransferEndOffset() - slice->GetTransferStartOffset() + 1;
            if (slice->IsTransferCompleted()) {
                // 3 slices before the first unfinished one and after the last.
                const std::uint64_t expected = first || nextStart == kSlices * 10 ? 30 : 60;
                ASSERT_EQ(length, expected) << "at " << slice->GetTransferStartOffset();
                EXPECT_TRUE(slice->IsMergeSlice());
                // A merged slice must carry the sum of its parts' byte counts: six slices of 10
                // bytes make 60, the same as its length.
                EXPECT_EQ(slice->GetTotalTransferBytes(), static_cast<std::int64_t>(length));
            } else {
                ASSERT_EQ(length, 10u);
                EXPECT_FALSE(slice->IsMergeSlice());
            }
        }
        EXPECT_EQ(nextStart, kSlices * 10);
        // No byte is lost or counted twice: the slices left still add up to all 280000 bytes
        // loaded.
        EXPECT_EQ(bytes, static_cast<std::int64_t>(kSlices * 10));
    }
}

} // namespace
