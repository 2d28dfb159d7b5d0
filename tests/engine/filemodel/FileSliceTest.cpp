#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>

#include "engine/filemodel/CompressFileSlice.h"
#include "engine/filemodel/DecryptFileSlice.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "tests/support/TempDir.h"

namespace {

using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

std::shared_ptr<unsigned char[]> Bytes(unsigned char value)
{
    std::shared_ptr<unsigned char[]> bytes(new unsigned char[1]);
    bytes[0] = value;
    return bytes;
}

TEST(FileSlice, NewSliceState)
{
    CDecryptFileSlice slice;
    EXPECT_EQ(slice.GetTransferStartOffset(), 0u);
    EXPECT_EQ(slice.GetTransferEndOffset(), 0u);
    EXPECT_EQ(slice.GetTotalTransferBytes(), 0);
    EXPECT_EQ(slice.GetTransferBytes(), 0);
    for (bool flag : {slice.IsCreationComplete(), slice.IsTransferStart(), slice.IsTransferCompleted(),
                      slice.IsMergeSlice(), slice.IsEnableMerge(), slice.IsPushComplete(),
                      slice.IsReadyDecrypt(), slice.IsDecrypting(), slice.IsDecryptCompleted()}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_FALSE(slice.GetStartTransferTime().has_value());
    EXPECT_FALSE(slice.GetEndTransferTime().has_value());
}

TEST(FileSlice, ChunkQueuesAreFifoWithPushBackToTheFront)
{
    CDecryptFileSlice slice;
    EXPECT_EQ(slice.PopDownloadBuffer(), nullptr);
    EXPECT_EQ(slice.PopDecryptBuffer(), nullptr);

    slice.PushDownloadBuffer(Bytes('A'), 1);
    slice.PushDownloadBuffer(Bytes('B'), 1);
    auto a = slice.PopDownloadBuffer();
    slice.PushFrontDownloadBuffer(a);
    EXPECT_EQ(slice.GetDownloadBufferCount(), 2);
    std::string order;
    while (auto chunk = slice.PopDownloadBuffer()) {
        order += static_cast<char>(chunk->GetDownloadBuffer()[0]);
    }
    EXPECT_EQ(order, "AB");

    std::array<unsigned char, 16> iv;
    iv.fill(7);
    slice.PushDecryptBuffer(Bytes('C'), 1, iv.data());
    iv.fill(9); // the chunk keeps its own copy
    slice.PushDecryptBuffer(Bytes('D'), 1, iv.data());
    EXPECT_EQ(slice.GetDecryptBufferCount(), 2);
    auto c = slice.PopDecryptBuffer();
    EXPECT_EQ(c->GetIV()[15], 7);
    slice.PushFrontDecryptBuffer(c);
    EXPECT_EQ(slice.PopDecryptBuffer(), c);
    slice.ClearDecryptBuffer();
    EXPECT_EQ(slice.GetDecryptBufferCount(), 0);
}

TEST(FileSlice, WaitWrittenReturnsOnceTheWriterTookTheLastChunkOrTheJobStops)
{
    CDecryptFileSlice slice;
    slice.PushDownloadBuffer(Bytes('A'), 1);
    slice.PushDownloadBuffer(Bytes('B'), 1);
    std::atomic<bool> written{false};
    std::thread session([&] { written = slice.WaitWritten([] { return false; }, std::chrono::seconds(30)); });
    slice.DropDownloadBuffer(slice.FrontDownloadBuffer());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written) << "one chunk is still unwritten";
    // Woken by the writer, not by the look at the stop flags.
    slice.DropDownloadBuffer(slice.FrontDownloadBuffer());
    session.join();
    EXPECT_TRUE(written);

    slice.PushDownloadBuffer(Bytes('C'), 1);
    std::atomic<bool> stopping{false};
    std::thread stopped(
        [&] { written = slice.WaitWritten([&] { return stopping.load(); }, std::chrono::milliseconds(10)); });
    stopping = true;
    stopped.join();
    EXPECT_FALSE(written);
}

TEST(FileSlice, WaitWrittenAsksTheStopWithoutHoldingTheSlicesLock)
{
    // The job's stop flags are read under the job's locks, under which the
    // file's owners also empty their slices: the stop may take what the
    // slice's wake-up takes.
    CDecryptFileSlice slice;
    slice.PushDownloadBuffer(Bytes('A'), 1);
    slice.PushDownloadBuffer(Bytes('B'), 1);
    int asked = 0;
    EXPECT_TRUE(slice.WaitWritten(
        [&] {
            ++asked;
            slice.ClearDownloadBuffer();
            return false;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(slice.GetDownloadBufferCount(), 0);
}

TEST(FileSlice, IntegrityValueIsKeptAsUtf8)
{
    CFileSlice slice;
    slice.SetIntegrityValue(L"Prüfsumme-報告");
    EXPECT_EQ(slice.GetIntegrityValue(), "Pr\xC3\xBC"
                                         "fsumme-\xE5\xA0\xB1\xE5\x91\x8A");
}

TEST(FileSlice, IVSetterCopiesSixteenBytes)
{
    CEncryptFileSlice slice;
    std::array<unsigned char, 17> source;
    source.fill(5);
    slice.SetBeginningEncryptIV(source.data());
    source.fill(6);
    EXPECT_EQ(slice.GetBeginningEncryptIV()[0], 5);
    EXPECT_EQ(slice.GetBeginningEncryptIV()[15], 5);
}

// Readers get whole values: a copy is taken under the lock while another
// thread keeps setting the value.
TEST(FileSlice, IVReadersNeverSeeATornValue)
{
    CDecryptFileSlice slice;
    AesIv ones;
    ones.fill(0x11);
    AesIv twos;
    twos.fill(0x22);
    slice.SetNextDecryptIV(ones.data());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            slice.SetNextDecryptIV(i % 2 ? ones.data() : twos.data());
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        const AesIv seen = slice.GetNextDecryptIV();
        if (seen != ones && seen != twos)
            ++torn;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST(FileSlice, TemporaryFileGoesWithTheLastHolder)
{
    TempDir dir;
    const std::string encrypted = dir.file("slice.enc");
    const std::string compressed = dir.file("slice.zip");
    WriteWholeFile(encrypted, "cipher");
    WriteWholeFile(compressed, "zip");
    {
        auto slice = std::make_shared<CEncryptFileSlice>();
        slice->SetEncryptFilePath(std::wstring(encrypted.begin(), encrypted.end()));
        auto other = slice;
        slice.reset();
        EXPECT_TRUE(tolv::test::ReadWholeFile(encrypted) == "cipher");
        auto zipSlice = std::make_shared<CCompressFileSlice>();
        zipSlice->SetCompressaFilePath(std::wstring(compressed.begin(), compressed.end()));
    }
    EXPECT_NE(::access(encrypted.c_str(), F_OK), 0);
    EXPECT_NE(::access(compressed.c_str(), F_OK), 0);

    // Already gone: nothing happens.
    CEncryptFileSlice gone;
    gone.SetEncryptFilePath(std::wstring(encrypted.begin(), encrypted.end()));
    gone.RemoveEncryptFile();
}

} // namespace
