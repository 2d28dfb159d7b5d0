#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "tests/engine/filemodel/SliceTestSupport.h"

namespace {

using tolv::test::IV;
using tolv::test::MakeSlice;

std::shared_ptr<unsigned char[]> Chunk()
{
    return std::shared_ptr<unsigned char[]>(new unsigned char[4]());
}

TEST(DownloadQueue, WriterGetsSlicesWithChunksInFileOrder)
{
    CDownloadFileInfo file;
    auto done = MakeSlice<CDownloadFileSlice>(0, 99);
    auto middle = MakeSlice<CDownloadFileSlice>(100, 199);
    auto last = MakeSlice<CDownloadFileSlice>(200, 299);
    for (const auto& slice : {done, middle, last}) {
        file.InsertFileSlices(slice);
    }
    done->SetTransferCompleted(true);
    middle->PushDownloadBuffer(Chunk(), 4);
    middle->PushDownloadBuffer(Chunk(), 4);
    EXPECT_EQ(file.GetDownloadFileSlice(), middle);

    middle->SetTransferCompleted(true);
    EXPECT_EQ(file.GetDownloadFileSlice(), nullptr); // the last one has no chunks
    last->PushDownloadBuffer(Chunk(), 4);
    EXPECT_EQ(file.GetDownloadFileSlice(), last);

    file.ClearDownloadBuffer();
    EXPECT_EQ(last->GetDownloadBufferCount(), 0);
}

TEST(DownloadQueue, PushCompleteWhenEverySliceHasArrived)
{
    CDownloadFileInfo file;
    EXPECT_TRUE(file.CheckPushDownloadBufferComplete());
    auto first = MakeSlice<CDownloadFileSlice>(0, 99);
    auto second = MakeSlice<CDownloadFileSlice>(100, 199);
    file.InsertFileSlices(first);
    file.InsertFileSlices(second);
    first->IsPushComplete(true);
    EXPECT_FALSE(file.CheckPushDownloadBufferComplete());
    second->SetTransferCompleted(true);
    EXPECT_TRUE(file.CheckPushDownloadBufferComplete());
}

TEST(DecryptOrder, SlicesAreHandedOutStrictlyInFileOrder)
{
    CDecryptFileInfo file;
    auto first = MakeSlice<CDecryptFileSlice>(0, 99);
    auto second = MakeSlice<CDecryptFileSlice>(100, 199);
    file.InsertFileSlices(second);
    file.InsertFileSlices(first);
    second->IsReadyDecrypt(true);
    // The first slice's cipher bytes are not all there: nothing may start.
    EXPECT_FALSE(file.HasEnableDcryptFileSlice());
    EXPECT_EQ(file.GetNextDecryptFileSlice(), nullptr);

    first->IsReadyDecrypt(true);
    EXPECT_TRUE(file.HasEnableDcryptFileSlice());
    EXPECT_EQ(file.GetNextDecryptFileSlice(), first);
    EXPECT_EQ(file.GetNxtDecryptStartOffset(), 100u);
    second->IsDecrypting(true);
    EXPECT_EQ(file.GetNextDecryptFileSlice(), nullptr);
    second->IsDecrypting(false);
    EXPECT_EQ(file.GetNextDecryptFileSlice(), second);
    EXPECT_EQ(file.GetNxtDecryptStartOffset(), 200u);

    // Reset: the finished first slice is passed over.
    first->IsDecryptCompleted(true);
    file.InitNxtDecryptStartOffset();
    EXPECT_EQ(file.GetNextDecryptFileSlice(), second);
}

TEST(DecryptOrder, WriteQueuesOfAnEncryptedDownload)
{
    CDecryptFileInfo file;
    auto first = MakeSlice<CDecryptFileSlice>(0, 99);
    auto second = MakeSlice<CDecryptFileSlice>(100, 199);
    file.InsertFileSlices(first);
    file.InsertFileSlices(second);
    first->PushDownloadBuffer(Chunk(), 4);
    EXPECT_EQ(file.GetDownloadFileSlice(), first);
    // Ready to decrypt: its cipher bytes are written, it leaves that queue.
    first->IsReadyDecrypt(true);
    EXPECT_EQ(file.GetDownloadFileSlice(), nullptr);

    const auto iv = IV(3);
    second->PushDecryptBuffer(Chunk(), 4, iv.data());
    first->PushDecryptBuffer(Chunk(), 4, iv.data());
    EXPECT_EQ(file.GetDecryptFileSlice(), first);
    first->SetTransferCompleted(true);
    EXPECT_EQ(file.GetDecryptFileSlice(), second);
    file.ClearDecryptBuffer();
    EXPECT_EQ(second->GetDecryptBufferCount(), 0);
}

TEST(DecryptOrder, ChainingValueComesFromTheSliceEndingBefore)
{
    CDecryptFileInfo file;
    const auto fileIV = IV(0xA0);
    file.SetDecryptIV(fileIV.data());
    file.SetSliceSize(100);
    // Slices of different lengths, as a server may define them.
    auto first = MakeSlice<CDecryptFileSlice>(0, 149);
    auto second = MakeSlice<CDecryptFileSlice>(150, 249);
    const auto afterFirst = IV(0xA1);
    first->SetNextDecryptIV(afterFirst.data());
    file.InsertFileSlices(first);
    file.InsertFileSlices(second);

    EXPECT_EQ(file.GetPrevDecryptFileSlice(150), first);
    EXPECT_EQ(file.GetPrevDecryptFileSlice(250), second);
    EXPECT_EQ(file.GetPrevDecryptFileSlice(200), nullptr);

    std::array<unsigned char, 16> iv{};
    ASSERT_TRUE(file.GetDecryptStartIV(*first, iv.data()));
    EXPECT_EQ(iv, fileIV);
    ASSERT_TRUE(file.GetDecryptStartIV(*second, iv.data()));
    EXPECT_EQ(iv, afterFirst);

    // Partly written: continue from the slice's own chaining value.
    const auto middle = IV(0xA7);
    second->SetDecryptIV(middle.data());
    second->SetDecryptWriteSize(32);
    ASSERT_TRUE(file.GetDecryptStartIV(*second, iv.data()));
    EXPECT_EQ(iv, middle);

    // No slice before it: an error, not a guessed value.
    auto orphan = MakeSlice<CDecryptFileSlice>(400, 499);
    file.InsertFileSlices(orphan);
    iv.fill(0);
    EXPECT_FALSE(file.GetDecryptStartIV(*orphan, iv.data()));
    EXPECT_EQ(iv, IV(0));
}

TEST(DecryptOrder, RetryMakesUnfinishedSlicesDecryptAgain)
{
    CDecryptFileInfo file;
    auto done = MakeSlice<CDecryptFileSlice>(0, 99);
    auto half = MakeSlice<CDecryptFileSlice>(100, 199);
    file.InsertFileSlices(done);
    file.InsertFileSlices(half);
    done->SetTransferCompleted(true);
    half->IsReadyDecrypt(true);
    half->IsDecrypting(true);
    half->IsDecryptCompleted(true);
    file.IsDecrypting(true);
    EXPECT_EQ(file.GetNextDecryptFileSlice(), nullptr);

    file.InitFileSliceCreationCompleted();
    file.PrepareRetryTransfer();
    EXPECT_FALSE(file.IsDecrypting());
    EXPECT_FALSE(half->IsDecrypting());
    EXPECT_FALSE(half->IsDecryptCompleted());
    EXPECT_TRUE(done->IsTransferCompleted());
    EXPECT_EQ(file.GetNxtDecryptStartOffset(), 0u);
    EXPECT_EQ(file.GetNextDecryptFileSlice(), half);
}

} // namespace
