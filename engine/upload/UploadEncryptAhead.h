#pragma once

// Makes the next encrypted slices of an upload's files ahead of the schedule
// workers that cut them. The file is one CBC chain, so its slices are
// encrypted strictly one after the other; cut one by one on the schedule
// workers, the chain waited for every hand-over between them (opening the
// source, storing the row, waking the next worker) and ran its AES little
// more than a third of the time. Here the chain of a file runs on its own:
// after a slice is cut, one thread of a small pool encrypts the file's next
// slices into their copies, a few ahead, and the worker that cuts the next
// slice takes the copy made for its range and chaining value, or, where
// none matches (a resumed or changed range), encrypts it itself as before.
// The bytes are the same either way: the same chain over the same range.
//
// A file's stream is made by one thread at a time, in file order; several
// files' streams share the pool. The threads start with the first stream.
// Copies made ahead and never taken go with their slices (their destructor
// removes them).

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/crypto/AesSizes.h"
#include "common/system/LocalUser.h"

namespace boost {
class thread;
}

class CEncryptFileSlice;
struct EncryptStagePlan;

// What a stream needs of its file, copied when it starts.
struct EncryptStreamSource {
    std::string uniqueId;
    std::wstring path;
    std::optional<LocalUser> user;
    // Where the copies go, and the extension they keep.
    std::wstring folder;
    std::wstring extension;
    AesKey key{};
    std::uint64_t fileSize = 0;
    std::uint64_t sliceSize = 0;
};

class CUploadEncryptAhead {
public:
    // Slices of one file made and not yet taken, at most.
    static constexpr std::size_t SLICES_AHEAD = 8;
    static constexpr std::size_t MAX_THREADS = 4;

    CUploadEncryptAhead();
    CUploadEncryptAhead(const CUploadEncryptAhead&) = delete;
    CUploadEncryptAhead& operator=(const CUploadEncryptAhead&) = delete;
    // Stops and joins the threads; what was made ahead goes.
    ~CUploadEncryptAhead();

    // The file's slices from start on, chained from iv, are made ahead; a
    // stream of the file that was already there goes on when it is at start
    // with the same chaining value, else it is replaced.
    void Follow(const EncryptStreamSource& source, std::uint64_t start, const AesIv& iv);
    // The slice [start, end] of the file, encrypted from iv, with its copy
    // and the chaining value after it; waits while it is being made. Empty
    // when the file's stream made something else (the stream then goes) or
    // has none.
    std::shared_ptr<CEncryptFileSlice> Take(const std::string& uniqueId, std::uint64_t start,
                                            std::uint64_t end, const AesIv& iv);
    // The threads end and what was made ahead goes; Take answers empty and
    // Follow does nothing from then on.
    void Stop();
    int ThreadCount() const;
    // Slices Take handed out.
    std::uint64_t TakenCount() const;

private:
    struct Stream;
    void Entry();
    // A stream with room ahead that no thread makes, preferred first (its
    // source is being read ahead); under the lock.
    std::shared_ptr<Stream> FindWork(const std::shared_ptr<Stream>& preferred) const;
    // One slice of the stream, read and written on the stages when given
    // (its copy closed behind the chain, and marked closed in the stream
    // then); empty when its source fails it.
    std::shared_ptr<CEncryptFileSlice> MakeSlice(const std::shared_ptr<Stream>& stream, std::uint64_t start,
                                                 const AesIv& iv, const EncryptStagePlan* staged);
    // The writer closed the copy of a slice made on the stages.
    void CopyClosed(const std::shared_ptr<Stream>& stream, const CEncryptFileSlice* slice, bool written);
    // Takes the stream out; its slices are handed back to go outside the lock.
    std::vector<std::shared_ptr<CEncryptFileSlice>> DropLocked(const std::string& uniqueId);

    mutable std::mutex m_mutex;
    std::condition_variable m_work; // a stream has room, or the stop
    std::condition_variable m_made; // a slice is made, or the stop
    bool m_stop = false;
    std::uint64_t m_taken = 0;
    std::map<std::string, std::shared_ptr<Stream>> m_streams;
    std::vector<std::shared_ptr<boost::thread>> m_threads;
};
