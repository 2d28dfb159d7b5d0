/*
 * Packs small files into the slices of one merged upload and checks where their bytes land, what a
 * slice reads back and how its part is numbered. The fixture writes real files and hands them to
 * one merge record, which answers with the slice that took the member and a flag telling whether
 * the whole member is in. A member that does not fit is inserted again to carry on in the next
 * slice, once the full slice is marked as created. Offsets are inclusive and count through the
 * whole merged stream, while a member's own offsets start at 0.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <memory>
#include <string>
#include <vector>

#include "common/util/TextConversion.h"
#include "engine/filemodel/MergeUploadFileInfo.h"
#include "tests/support/TempDir.h"

using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

class MergeFileSliceTest : public ::testing::Test {
protected:
    // A member file on disk whose bytes are its letter repeated.
    std::shared_ptr<CUploadFileInfo> Member(const std::string& name, std::size_t size, char letter = 'a')
    {
        WriteWholeFile(m_dir.file(name), std::string(size, letter));
        auto member = std::make_shared<CUploadFileInfo>();
        member->SetUniqueId("id-" + name);
        member->SetFileName(Utf8ToWide(name));
        member->SetFilePath(Utf8ToWide(m_dir.file(name)));
        // The size is set by hand and must match the bytes written above, since the expected
        // offsets are worked out from it.
        member->SetFileSize(size);
        member->SetFolderName(L"sub");
        return member;
    }

    std::shared_ptr<CMergeFileSlice> Place(const std::shared_ptr<CUploadFileInfo>& member, bool& placed)
    {
        // Callers reuse one flag for many calls, so it is cleared here and what they read comes
        // from this call.
        placed = false;
        return m_merge.InsertFileSlice(member, placed);
    }

    // Reads a slice in calls of the given size, each where the last stopped.
    static std::string ReadAll(CMergeFileSlice& slice, std::int64_t step)
    {
        std::string out;
        // Positions count from the start of the merged stream, not of the slice: a second slice
        // after 100 bytes is read from 100 on.
        std::uint64_t position = slice.GetTransferStartOffset();
        std::vector<unsigned char> buffer(static_cast<std::size_t>(step));
        for (;;) {
            const std::int64_t got = slice.GetBuffer(buffer.data(), position, step);
            if (got <= 0) {
                // Zero ends the slice and a negative count is a failed read, which drops the bytes
                // gathered so far so that a partial body cannot pass as a whole one. Short reads
                // are fine, as the position moves on by what was got.
                return got < 0 ? "error" : out;
            }
            out.append(buffer.begin(), buffer.begin() + got);
            position += static_cast<std::uint64_t>(got);
        }
    }

    TempDir m_dir;
    CMergeUploadFileInfo m_merge;
};

TEST_F(MergeFileSliceTest, MembersFillSlicesAndContinueInTheNext)
{
    m_merge.SetSliceSize(100);
    auto a = Member("a", 30, 'a');
    auto b = Member("b", 50, 'b');
    auto c = Member("c", 40, 'c');
    bool placed = false;
    auto first = Place(a, placed);
    EXPECT_TRUE(placed);
    EXPECT_EQ(Place(b, placed), first);
    EXPECT_TRUE(placed);
    // 30 and 50 bytes leave room for 20 of the 40 in c, so the same slice comes back but the flag
    // stays false: c still has 20 bytes to place.
    EXPECT_EQ(Place(c, placed), first);
    EXPECT_FALSE(placed); // the member filled the slice
    EXPECT_TRUE(first->IsEnableMerge());
    EXPECT_EQ(first->GetTransferEndOffset(), 99u);
    EXPECT_EQ(first->GetRemainSliceSize(), 0);

    first->SetCreationComplete(true); // queued by the sender side
    // The same member again: the record goes on at its byte 20 in a new slice, which takes stream
    // offsets 100 to 119 and has 80 bytes left.
    auto second = Place(c, placed);
    EXPECT_TRUE(placed);
    ASSERT_NE(second, first);
    EXPECT_EQ(second->GetTransferStartOffset(), 100u);
    EXPECT_EQ(second->GetTransferEndOffset(), 119u);
    EXPECT_EQ(second->GetRemainSliceSize(), 80);
    EXPECT_FALSE(second->IsEnableMerge());
    EXPECT_EQ(m_merge.GetFileSize(), 120u);
    EXPECT_EQ(m_merge.GetLastFileSlice(), second);
    ASSERT_EQ(c->GetFileSliceCount(), 2);
    // Looked up by the member's own offset: its second piece covers bytes 20 to 39 of c, though it
    // lies at 100 to 119 in the stream.
    EXPECT_EQ(c->GetFileSliceFromStartOffset(20)->GetTransferEndOffset(), 39u);
    EXPECT_TRUE(c->CheckCreateSliceComplete());

    // The merge offset is the sum of the sizes before a member: 0, then 30, then 30 + 50 = 80. The
    // end offset of c is 19 because 20 of its bytes are in this slice.
    EXPECT_EQ(
        first->GetSubMergeFileSliceInfo(),
        LR"([{"fileName":"a","fileSize":30,"startOffset":0,"endOffset":29,"mergeOffset":0,"subFolder":"sub","isFolder":false},)"
        LR"({"fileName":"b","fileSize":50,"startOffset":0,"endOffset":49,"mergeOffset":30,"subFolder":"sub","isFolder":false},)"
        LR"({"fileName":"c","fileSize":40,"startOffset":0,"endOffset":19,"mergeOffset":80,"subFolder":"sub","isFolder":false}])");
    EXPECT_EQ(CMergeFileSlice().GetSubMergeFileSliceInfo(), L"[]");
    // The body a slice's send carries: its members' bytes, a split one's part only.
    EXPECT_EQ(first->GetSegmentBytes(), 100);
    EXPECT_EQ(second->GetSegmentBytes(), 20);
    EXPECT_EQ(CMergeFileSlice().GetSegmentBytes(), 0);

    const std::string expected = std::string(30, 'a') + std::string(50, 'b') + std::string(20, 'c');
    // A step of 7 makes calls straddle two members (bytes 28 to 34 span a and b), 100 asks for the
    // slice exactly, and 1000 asks for more than it holds.
    for (std::int64_t step : {7, 100, 1000}) {
        first->InitSubMergeFileSlices();
        EXPECT_EQ(ReadAll(*first, step), expected) << step;
    }
    second->InitSubMergeFileSlices();
    EXPECT_EQ(ReadAll(*second, 9), std::string(20, 'c'));

    unsigned char byte = 0;
    EXPECT_EQ(first->GetBuffer(&byte, 100, 1), 0); // past the slice's last byte

    first->InitSubMergeFileSlices();
    // Removed after the slice was set up for reading, so the failure has to come out of the read
    // itself and not be taken for an early end.
    boost::filesystem::remove(m_dir.file("b"));
    EXPECT_EQ(ReadAll(*first, 50), "error");
}

TEST_F(MergeFileSliceTest, EmptyMembersShareTheMergeOffsetOfTheNextByte)
{
    m_merge.SetSliceSize(100);
    bool placed = false;
    auto slice = Place(Member("e1", 0), placed);
    EXPECT_TRUE(placed);
    Place(Member("x", 10), placed);
    Place(Member("e2", 0), placed);
    const auto segments = slice->GetSubMergeFileSlices();
    // Three members but two keys: the map is keyed by merge offset and members at the same offset
    // share a list.
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments.at(0).size(), 2u); // e1 and x, in that order
    EXPECT_EQ(segments.at(0).front()->GetFileName(), L"e1");
    EXPECT_EQ(segments.at(9).front()->GetFileName(), L"e2"); // after bytes: the current end offset
    EXPECT_EQ(slice->GetTransferEndOffset(), 9u);
    EXPECT_EQ(slice->GetSegmentBytes(), 10); // empty members carry no bytes
    slice->InitSubMergeFileSlices();
    EXPECT_EQ(ReadAll(*slice, 4), std::string(10, 'a'));
}

TEST_F(MergeFileSliceTest, HundredMergeOffsetsCloseASlice)
{
    // Far more room than 100 one-byte members need, so the count of merge offsets closes the slice
    // and not its size.
    m_merge.SetSliceSize(1 << 20);
    bool placed = false;
    std::shared_ptr<CMergeFileSlice> slice;
    for (int i = 0; i < 100; ++i) {
        slice = Place(Member("m" + std::to_string(i), 1), placed);
        EXPECT_EQ(slice->IsEnableMerge(), i == 99) << i;
    }
    EXPECT_EQ(slice->GetSubMergeFileSlicesCount(), 100u);
    // A slice closed by count reports no room left, though 100 of its 1048576 bytes are used.
    EXPECT_EQ(slice->GetRemainSliceSize(), 0);
    slice->SetCreationComplete(true);
    auto next = Place(Member("late", 1), placed);
    // The next slice starts right after the bytes really used, not at a multiple of the slice
    // size.
    EXPECT_EQ(next->GetTransferStartOffset(), 100u);
}

TEST_F(MergeFileSliceTest, PartNumbersStayTheOrderSlicesWereMadeInWhenSentSlicesAreJoined)
{
    // Sent slices next to each other are joined, by the sender's store step
    // or as the record makes its next slice; a slice made after that keeps
    // its own number and its tag does not replace another slice's.
    struct Case {
        const char* name;
        bool joinedAsStored;
    } cases[] = {{"joined as the sender stores the slice", true},
                 {"joined as the next slice is made", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMergeUploadFileInfo record;
        record.SetSliceSize(100);
        const auto member = Member(std::string("big-") + (c.joinedAsStored ? "a" : "b"), 350);
        std::vector<std::shared_ptr<CMergeFileSlice>> slices;
        const auto make = [&] {
            bool placed = false;
            slices.push_back(record.InsertFileSlice(member, placed));
            slices.back()->SetCreationComplete(true); // queued for the senders
        };
        const auto send = [&](std::size_t at) {
            slices[at]->SetTransferCompleted(true);
            // The tag goes in under the slice's own part number before any joining, which may take
            // the slice out of the record's map. The test's vector still holds the slice.
            record.SetPartETag(slices[at]->GetPartNumber(), L"tag-" + std::to_wstring(at));
            if (c.joinedAsStored)
                record.MergeSliceAround(slices[at]);
        };
        // The 350 bytes make slices at 0, 100, 200 and 300, the last of 50 bytes. Numbers taken
        // from the count of slices held would go wrong here: with the first two joined into one,
        // the third would be numbered 2 again and overwrite that tag.
        make();
        make();
        send(1); // the second slice's sender finishes first
        send(0);
        make();
        // The joined slice 0 to 199 and the new one from 200.
        EXPECT_EQ(record.GetFileSliceCount(), 2) << "the first two slices were not joined";
        send(2);
        make();
        send(3);
        ASSERT_EQ(slices.size(), 4u);
        EXPECT_EQ(slices[3]->GetTransferStartOffset(), 300u);
        for (std::size_t at = 0; at < slices.size(); ++at)
            EXPECT_EQ(slices[at]->GetPartNumber(), static_cast<std::int32_t>(at + 1)) << at;
        // Joining slices does not join their tags: four parts were sent, so four entries remain,
        // in part order although the second was sent first.
        EXPECT_EQ(record.GetPartETags(), LR"([{"index":1,"eTag":"tag-0"},{"index":2,"eTag":"tag-1"},)"
                                         LR"({"index":3,"eTag":"tag-2"},{"index":4,"eTag":"tag-3"}])");

        // A record cut again from nothing numbers its slices from 1 again.
        record.ClearFileSlice();
        bool placed = false;
        EXPECT_EQ(record.InsertFileSlice(Member("again", 10), placed)->GetPartNumber(), 1);
    }
}

} // namespace
