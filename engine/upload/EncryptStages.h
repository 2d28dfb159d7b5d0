#pragma once

// The read-ahead and the write-behind of one ul-encrypt thread, so that
// thread runs only the CBC chain: its own thread (ul-read) reads the
// stream's next plain chunks into a few reused buffers, and another
// (ul-write) writes the encrypted chunks into the slice's copy, while the
// chain encrypts the chunk between them. A file's chain is serial, so this
// is the only overlap one file has; run one after the other, the read and
// the write cost about as much as the AES.
//
// The reads follow the stream's plan: from a start, chunks of at most
// CHUNK_SIZE that never cross the end of a slice, exactly the reads the
// chain would make itself, so the bytes read, and so the cipher, are the
// same. A chunk read ahead and not asked for (the stream went elsewhere or
// failed) is dropped unread by anyone; a failed or short read is the
// answer of its chunk, given when that chunk is asked for.
//
// A third thread (ul-open) creates the stream's next copies ahead, empty,
// in the copy folder: created by the writer, a copy's create waited at
// times tens of milliseconds for that folder's blocks on the disk (the
// copies of sent slices are removed from it all the while), and the
// chain waited with the writer. The chain names a copy made ahead as it
// would name its own, and the writer takes it open.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace boost {
class thread;
}

class CTolvaneFile;

class CEncryptStages {
public:
    // Chunks of 256 KiB: the buffer the reader copies a chunk into stays in
    // its core's cache. With 1 MiB chunks that copy from the page cache took
    // three times as long (0.71 s of processor time for 1 GiB, now 0.24 s),
    // a core the more busy beside the chain, which then runs at a lower clock.
    static constexpr std::size_t CHUNK_SIZE = 262144;
    // Buffers of the read-ahead: one being filled, one in the chain's hands,
    // and the others handed over, so that the reader, faster than the chain,
    // gets ahead by more than the chunk it is reading when it is preempted.
    static constexpr std::size_t BUFFERS = 8;
    // The encrypted chunks go to the writer in pieces of at most this (a
    // whole number of cipher blocks), in buffers for 3 MiB of pieces and two
    // more, the slack behind the chain.
    static constexpr std::size_t PIECE_SIZE = 262144;
    static constexpr std::size_t WRITE_BUFFERS = 3 * 1048576 / PIECE_SIZE + 2;
    // Empty copies made ahead, at most: enough for the stalls seen.
    static constexpr std::size_t COPIES_AHEAD = 16;

    struct Chunk {
        std::unique_ptr<unsigned char[]> bytes;
        std::uint64_t offset = 0;
        std::size_t want = 0;
        // Bytes read (up to want; -1: the read failed), or bytes to write.
        std::int64_t count = 0;
    };

    // A copy made ahead: its path and the file, open for writing.
    struct MadeCopy {
        std::wstring path;
        std::shared_ptr<CTolvaneFile> file;
    };

    // Starts the threads; Running() tells whether the reader and the writer did.
    CEncryptStages();
    CEncryptStages(const CEncryptStages&) = delete;
    CEncryptStages& operator=(const CEncryptStages&) = delete;
    // Stops and joins the threads; the copies made ahead and not taken go.
    ~CEncryptStages();

    bool Running() const { return m_running; }

    // The chunks of source from start on, cut at every sliceSize from
    // start and at the file's size, are read ahead; keep holds the
    // source's owner until the reading stops. A plan already reading the
    // same source at start goes on.
    void ReadFrom(const std::shared_ptr<void>& keep, CTolvaneFile& source, std::uint64_t start,
                  std::uint64_t fileSize, std::uint64_t sliceSize);
    // The next chunk of the plan (waits for it); handed back with Recycle.
    Chunk* NextRead();
    void Recycle(Chunk* chunk);
    // Waits for the read under way and drops what was read ahead; the
    // source's owner is let go.
    void StopReading();

    // A copy made ahead in folder, named by a new UUID and extension, for
    // the next slice; none (an empty path) when none is ready, and the next
    // ones are made meanwhile. Those made for another folder or extension go.
    MadeCopy TakeCopy(const std::wstring& folder, const std::wstring& extension);
    // The copy the next chunks go to, created (or emptied) on the writer;
    // one the writer cannot create gets no bytes, as the chain itself would
    // write none. With made, the copy made ahead at path is used as it is.
    void OpenCopy(const std::wstring& path, std::shared_ptr<CTolvaneFile> made = nullptr);
    // A buffer for the next encrypted chunk (waits for one).
    Chunk* FreeWrite();
    // Writes count bytes of the chunk into the copy, after those handed
    // before; the buffer comes back to FreeWrite once written. After a
    // failed write, the copy's later chunks are not written.
    void Write(Chunk* chunk);
    // A write into the copy failed.
    bool WriteFailed() const;
    // Waits until every chunk handed is written and the copy is closed;
    // false when a write failed.
    bool CloseCopy();
    // The same close without the wait, so the chain goes on with the next
    // copy while the writer ends this one: closed(written) runs on the
    // writer, outside the stages' lock, once the copy is closed (not at
    // all when the stages stop first; it is then dropped unrun).
    void CloseCopyThen(std::function<void(bool written)> closed);

private:
    // An open of the copy (path), a chunk to write, or the close (neither),
    // told to closed.
    struct Pending {
        std::wstring path;
        std::shared_ptr<CTolvaneFile> made;
        Chunk* chunk = nullptr;
        std::function<void(bool)> closed;
    };
    void ReadEntry();
    void WriteEntry();
    void OpenEntry();
    static void RemoveCopies(std::vector<MadeCopy>& copies);

    mutable std::mutex m_mutex;
    // One waiter each: the reader and the writer wait for work or the stop,
    // the chain for a chunk read or a buffer written.
    std::condition_variable m_readWake;
    std::condition_variable m_writeWake;
    std::condition_variable m_readDone;
    std::condition_variable m_writeDone;
    std::condition_variable m_openWake;
    bool m_stop = false;
    bool m_running = false;

    std::vector<Chunk> m_readBuffers;
    std::vector<Chunk*> m_readFree;
    std::deque<Chunk*> m_readReady;
    // The plan: its source, its owner, where the next read is, where the
    // slice being read ends, and its generation (a new plan drops what the
    // read under way brings).
    CTolvaneFile* m_source = nullptr;
    std::shared_ptr<void> m_keep;
    std::uint64_t m_next = 0;
    std::uint64_t m_sliceEnd = 0;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_sliceSize = 0;
    std::uint64_t m_plan = 0;
    bool m_reading = false;
    bool m_readFailed = false;
    // Where the chain will ask next, to tell whether a plan goes on.
    std::uint64_t m_asked = 0;

    std::vector<Chunk> m_writeBuffers;
    std::vector<Chunk*> m_writeFree;
    std::deque<Pending> m_writeQueue;
    bool m_writeFailed = false;
    // Used by the writer only, outside the lock.
    std::shared_ptr<CTolvaneFile> m_copy;

    // Where copies are made ahead (none: no folder), those made, and those
    // to remove (made for another folder).
    std::wstring m_copyFolder;
    std::wstring m_copyExtension;
    std::deque<MadeCopy> m_copies;
    std::vector<MadeCopy> m_copiesGone;

    std::shared_ptr<boost::thread> m_reader;
    std::shared_ptr<boost::thread> m_writer;
    std::shared_ptr<boost::thread> m_opener;
};
