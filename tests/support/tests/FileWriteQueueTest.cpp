// The test server's queue of writes into one data file: the connections of
// an upload write their slices at their offsets all at once, and each
// write returns only once its bytes are in the file, whoever wrote them.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/FileWriteQueue.h"
#include "tests/support/TempDir.h"

using tolv::testserver::FileWriteQueue;
using tolv::testserver::FileWriteQueues;

namespace {

// Owns one descriptor for the length of a scope. A failed open isn't reported here: fd() is then
// -1, and the destructor skips the close.
class OpenFile {
public:
    OpenFile(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {}
    ~OpenFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice, and by then the number could belong to another
    // thread's file.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The value depends on the offset alone, so a misplaced piece shows. The product by itself repeats
// every 256 bytes, which would make all 4096-byte blocks alike; the division shifts them apart:
// offset 0 gives 0, offset 4096 gives 28672 + 16, which is 16 in the low byte.
char ByteAt(std::size_t offset)
{
    return static_cast<char>(offset * 7 + offset / 251);
}

std::string Bytes(std::size_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = ByteAt(offset + i);
    return bytes;
}

} // namespace

TEST(FileWriteQueue, ConnectionsWritingAtOnceFindTheirPiecesInWhenTheirWriteReturns)
{
    tolv::test::TempDir folder;
    const std::string path = folder.file("data");
    FileWriteQueues queues;
    constexpr int kConnections = 12;
    constexpr int kPiecesEach = 40;
    constexpr std::size_t kPiece = 16 * 1024 + 3;
    std::atomic<int> misplaced{0};
    std::vector<std::thread> connections;
    for (int c = 0; c < kConnections; ++c) {
        // The loop changes c while the threads run, so each takes its own copy; the rest is shared
        // by reference and must outlive the joins.
        connections.emplace_back([&, c] {
            const std::shared_ptr<FileWriteQueue> queue = queues.For(path);
            OpenFile writing(path, O_WRONLY | O_CREAT);
            // Opened after the writer, whose O_CREAT makes sure the file exists.
            OpenFile reading(path, O_RDONLY);
            // Each connection its own run of the file, as a slice.
            const std::size_t start = static_cast<std::size_t>(c) * kPiecesEach * kPiece;
            for (int p = 0; p < kPiecesEach; ++p) {
                const std::size_t offset = start + static_cast<std::size_t>(p) * kPiece;
                std::string piece = Bytes(offset, kPiece);
                // Split in two as a carried delimiter start and the read.
                const std::size_t first = static_cast<std::size_t>(p % 5) * 3;
                // The first part is 0, 3, 6, 9 or 12 bytes long, so every fifth write starts with
                // an empty entry.
                iovec pieces[2] = {{&piece[0], first}, {&piece[first], kPiece - first}};
                if (queue->Write(writing.fd(), pieces, 2, static_cast<off_t>(offset)) != kPiece)
                    ++misplaced;
                // Read back at once through another descriptor, so a write that returned before
                // its bytes were in the file counts as misplaced.
                std::string back(kPiece, '\0');
                if (::pread(reading.fd(), &back[0], kPiece, static_cast<off_t>(offset)) !=
                        static_cast<ssize_t>(kPiece) ||
                    back != piece)
                    ++misplaced;
                // The piece's buffer is the connection's again.
                piece.assign(kPiece, 'x');
            }
        });
    }
    for (std::thread& connection : connections)
        connection.join();

    EXPECT_EQ(misplaced.load(), 0);
    const std::size_t size = kConnections * kPiecesEach * kPiece;
    OpenFile reading(path, O_RDONLY);
    // One byte more than the 12 * 40 * 16387 = 7865760 expected, so that a file grown too long
    // fails the length check below.
    std::string whole(size + 1, '\0');
    ASSERT_EQ(::pread(reading.fd(), &whole[0], size + 1, 0), static_cast<ssize_t>(size));
    whole.resize(size);
    EXPECT_TRUE(whole == Bytes(0, size));
}

TEST(FileWriteQueue, AFailedWriteTellsItsOwnerAndTheOthersStillGoIn)
{
    tolv::test::TempDir folder;
    const std::string path = folder.file("data");
    FileWriteQueues queues;
    const std::shared_ptr<FileWriteQueue> queue = queues.For(path);
    EXPECT_EQ(queues.For(path), queue);
    OpenFile writing(path, O_WRONLY | O_CREAT);
    OpenFile readOnly(path, O_RDONLY);
    std::vector<std::thread> connections;
    std::atomic<int> wrong{0};
    for (int c = 0; c < 8; ++c) {
        connections.emplace_back([&, c] {
            std::string piece = Bytes(static_cast<std::size_t>(c) * 4096, 4096);
            for (int round = 0; round < 20; ++round) {
                iovec one{&piece[0], piece.size()};
                // Connections 0 and 4 write through the read-only descriptor, which the system
                // refuses, so they expect 0 bytes while the other six expect 4096.
                const bool fails = c % 4 == 0;
                const std::size_t written =
                    queue->Write(fails ? readOnly.fd() : writing.fd(), &one, 1, static_cast<off_t>(c) * 4096);
                if (written != (fails ? 0 : piece.size()))
                    ++wrong;
            }
        });
    }
    for (std::thread& connection : connections)
        connection.join();

    EXPECT_EQ(wrong.load(), 0);
    // Connection 7 succeeds, so the file reaches its full 32768 bytes; the blocks of 0 and 4 stay
    // holes, which read as zeros.
    std::string whole(8 * 4096, '\0');
    ASSERT_EQ(::pread(readOnly.fd(), &whole[0], whole.size(), 0), static_cast<ssize_t>(whole.size()));
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(whole.substr(static_cast<std::size_t>(c) * 4096, 4096),
                  c % 4 == 0 ? std::string(4096, '\0') : Bytes(static_cast<std::size_t>(c) * 4096, 4096))
            << "connection " << c;
}
