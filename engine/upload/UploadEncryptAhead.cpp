/*
 * Encrypts a file's coming slices on pool threads before the upload asks for them. Follow
 * registers a stream at an offset and chaining value; Entry picks one with room, has MakeSlice
 * encrypt its next range and queues the result. Take waits for the front slice and hands it over
 * if range and chaining value match, else drops the stream. One mutex guards the stream map and
 * queues, and is released while a slice is encrypted. A slice can be taken once it is queued and
 * its copy is marked closed, by MakeSlice itself or, with stages, by CopyClosed.
 */
#include "engine/upload/UploadEncryptAhead.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

#include <boost/thread/thread.hpp>

#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/job/EngineThread.h"
#include "engine/upload/EncryptStages.h"
#include "engine/upload/UploadEncryptSlice.h"

// Guarded by m_mutex, except source, which is const, and encryptor and opened, which belong to the
// thread that set busy.
struct CUploadEncryptAhead::Stream {
    explicit Stream(const EncryptStreamSource& source) : source(source)
    {
        encryptor.SetFileUser(source.user);
    }

    const EncryptStreamSource source;
    // The source stays open from slice to slice; used by the one thread
    // that makes the stream's slice (busy).
    CUploadEncryptSlice encryptor;
    bool opened = false;
    // Where the next slice starts, and the chaining value there.
    std::uint64_t next = 0;
    AesIv chain{};
    // Consecutive slices in file order, each chained from the one before; the front is the next to
    // hand out, and next lies just past the back.
    std::deque<std::shared_ptr<CEncryptFileSlice>> made;
    // Those of made whose copies the writer closed: only they are handed out.
    std::set<const CEncryptFileSlice*> closed;
    bool busy = false;
    // Taken out (replaced, failed or done): what its thread makes goes.
    bool dropped = false;
};

CUploadEncryptAhead::CUploadEncryptAhead() = default;

CUploadEncryptAhead::~CUploadEncryptAhead()
{
    Stop();
}

void CUploadEncryptAhead::Stop()
{
    std::vector<std::shared_ptr<boost::thread>> threads;
    {
        // Taken out: of several callers, only the first joins them.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        threads.swap(m_threads);
    }
    m_work.notify_all();
    m_made.notify_all();
    // Joined without the lock: Entry needs m_mutex to see m_stop and return, so holding it here
    // would deadlock.
    for (const auto& thread : threads)
        JoinEngineThread(thread);
    std::map<std::string, std::shared_ptr<Stream>> streams;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        streams.swap(m_streams);
    }
}

int CUploadEncryptAhead::ThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_threads.size());
}

std::uint64_t CUploadEncryptAhead::TakenCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_taken;
}

std::vector<std::shared_ptr<CEncryptFileSlice>> CUploadEncryptAhead::DropLocked(const std::string& uniqueId)
{
    std::vector<std::shared_ptr<CEncryptFileSlice>> gone;
    const auto found = m_streams.find(uniqueId);
    if (found == m_streams.end())
        return gone;
    // Entry or a waiting Take may still hold the stream by shared_ptr after it leaves the map;
    // this flag tells them that its slices no longer count.
    found->second->dropped = true;
    gone.assign(found->second->made.begin(), found->second->made.end());
    found->second->made.clear();
    found->second->closed.clear();
    m_streams.erase(found);
    return gone;
}

void CUploadEncryptAhead::Follow(const EncryptStreamSource& source, std::uint64_t start, const AesIv& iv)
{
    if (source.sliceSize == 0 || start >= source.fileSize)
        return;
    std::vector<std::shared_ptr<CEncryptFileSlice>> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        const auto found = m_streams.find(source.uniqueId);
        if (found != m_streams.end()) {
            const Stream& stream = *found->second;
            // With slices queued, the stream's position is the front's start, not next. With
            // 4096-byte slices made from 4096 and 8192, next is 12288, yet a Follow at 4096 with
            // the same chaining value keeps the stream.
            const bool atStart = stream.made.empty()
                                     ? stream.next == start && stream.chain == iv
                                     : stream.made.front()->GetTransferStartOffset() == start &&
                                           stream.made.front()->GetBeginningEncryptIV() == iv;
            if (atStart)
                return;
            gone = DropLocked(source.uniqueId);
        }
        auto stream = std::make_shared<Stream>(source);
        stream->next = start;
        stream->chain = iv;
        m_streams.emplace(source.uniqueId, std::move(stream));
        // One thread per stream up to MAX_THREADS: a third stream with two threads running gives
        // min(4, 3) = 3 and starts another; a fifth with four running does not. Starting under the
        // lock lets Stop find the thread in m_threads to join.
        if (m_threads.size() < std::min(MAX_THREADS, m_streams.size())) {
            std::shared_ptr<boost::thread> thread = StartEngineThread("ul-encrypt", [this] { Entry(); });
            if (thread)
                m_threads.push_back(std::move(thread));
            else
                LogErrorLine("CUploadEncryptAhead\tan encrypt thread did not start");
        }
    }
    m_work.notify_one();
}

std::shared_ptr<CEncryptFileSlice> CUploadEncryptAhead::Take(const std::string& uniqueId, std::uint64_t start,
                                                             std::uint64_t end, const AesIv& iv)
{
    std::vector<std::shared_ptr<CEncryptFileSlice>> gone;
    std::shared_ptr<CEncryptFileSlice> taken;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto found = m_streams.find(uniqueId);
        if (found == m_streams.end())
            return nullptr;
        const std::shared_ptr<Stream> stream = found->second;
        // The slice asked for is still to be made, being made, or its copy
        // still being written.
        m_made.wait(lock, [&] {
            if (m_stop || stream->dropped)
                return true;
            if (!stream->made.empty())
                return stream->closed.count(stream->made.front().get()) != 0;
            // Nothing is queued: if next equals start, the wanted slice is still to come;
            // otherwise this stream will not make it and waiting is pointless.
            return stream->next != start;
        });
        if (m_stop || stream->dropped)
            return nullptr;
        const std::shared_ptr<CEncryptFileSlice> front =
            stream->made.empty() ? nullptr : stream->made.front();
        // The encrypt end is compared because padding moves the transfer end of a file's last
        // slice: 100 bytes from 4096 have encrypt end 4195, but pad to 112 and get transfer end
        // 4207.
        if (front && front->GetTransferStartOffset() == start && front->GetEncryptEndOffset() == end &&
            front->GetBeginningEncryptIV() == iv) {
            taken = front;
            ++m_taken;
            // Erased while the slice still exists: a later slice could be allocated at the same
            // address and would then pass as closed too early.
            stream->closed.erase(front.get());
            stream->made.pop_front();
            if (stream->made.empty() && !stream->busy && stream->next >= stream->source.fileSize)
                m_streams.erase(found);
        } else {
            gone = DropLocked(uniqueId);
        }
    }
    m_work.notify_one();
    return taken;
}

std::shared_ptr<CUploadEncryptAhead::Stream>
CUploadEncryptAhead::FindWork(const std::shared_ptr<Stream>& preferred) const
{
    std::shared_ptr<Stream> found;
    for (const auto& [id, stream] : m_streams) {
        // Skipping busy streams keeps each chain serial and leaves its encryptor to one thread; a
        // queue of 8 is skipped until Take pops a slice.
        if (!stream->busy && stream->made.size() < SLICES_AHEAD && stream->next < stream->source.fileSize) {
            if (stream == preferred)
                return stream;
            if (!found)
                found = stream;
        }
    }
    return found;
}

void CUploadEncryptAhead::Entry()
{
    // This thread runs the chain; the stages read its source ahead and write
    // its copies behind.
    CEncryptStages stages;
    // The stream the stages read ahead, kept on while it has work.
    std::shared_ptr<Stream> reading;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        std::shared_ptr<Stream> stream = m_stop ? nullptr : FindWork(reading);
        if (!stream && !m_stop && reading) {
            // Nothing to make: what was read ahead goes, and the source with it.
            lock.unlock();
            stages.StopReading();
            reading.reset();
            lock.lock();
            continue;
        }
        m_work.wait(lock, [&] { return m_stop || stream || (stream = FindWork(reading)) != nullptr; });
        if (m_stop)
            return;
        stream->busy = true;
        const std::uint64_t start = stream->next;
        const AesIv chain = stream->chain;
        lock.unlock();
        std::shared_ptr<CEncryptFileSlice> slice;
        if (stages.Running()) {
            reading = stream;
            EncryptStagePlan plan;
            plan.stages = &stages;
            plan.keep = stream;
            plan.fileSize = stream->source.fileSize;
            plan.sliceSize = stream->source.sliceSize;
            slice = MakeSlice(stream, start, chain, &plan);
        } else {
            slice = MakeSlice(stream, start, chain, nullptr);
        }
        lock.lock();
        stream->busy = false;
        std::vector<std::shared_ptr<CEncryptFileSlice>> gone;
        // The lock was free during the encryption, so the stream may have been replaced meanwhile;
        // its slice must not join a queue that was already handed back.
        if (slice && !stream->dropped && !m_stop) {
            // After the slice 4096 to 8191 the next starts at 8192, chained from that slice's last
            // cipher block. The transfer end would overshoot on the file's last slice, where it
            // includes padding.
            stream->next = slice->GetEncryptEndOffset() + 1;
            stream->chain = slice->GetEncryptIV();
            stream->made.push_back(std::move(slice));
        } else {
            // What the source failed here, the worker meets and reports when
            // it encrypts the slice itself.
            if (!stream->dropped)
                gone = DropLocked(stream->source.uniqueId);
            if (slice)
                gone.push_back(std::move(slice));
        }
        m_made.notify_all();
        if (!gone.empty()) {
            // Their copies go outside the lock.
            lock.unlock();
            gone.clear();
            lock.lock();
        }
    }
}

std::shared_ptr<CEncryptFileSlice> CUploadEncryptAhead::MakeSlice(const std::shared_ptr<Stream>& stream,
                                                                  std::uint64_t start, const AesIv& iv,
                                                                  const EncryptStagePlan* staged)
{
    const EncryptStreamSource& source = stream->source;
    if (!stream->opened) {
        if (!stream->encryptor.OpenSource(source.path))
            return nullptr;
        stream->opened = true;
    }
    // The end is inclusive: with 4096-byte slices of a 10000-byte file, start 8192 gives
    // min(12288, 10000) - 1 = 9999; next then becomes 10000, which FindWork treats as finished.
    const std::uint64_t end = std::min(start + source.sliceSize, source.fileSize) - 1;
    auto slice = std::make_shared<CEncryptFileSlice>();
    slice->SetTransferStartOffset(start);
    slice->SetEncryptStartOffset(start);
    slice->SetEncryptEndOffset(end);
    slice->SetTransferEndOffset(end);
    EncryptStagePlan closing;
    if (staged != nullptr) {
        closing = *staged;
        CEncryptStages::MadeCopy made = staged->stages->TakeCopy(source.folder, source.extension);
        if (made.file) {
            slice->SetEncryptFilePath(made.path);
            closing.madeCopy = std::move(made.file);
        }
    }
    if (slice->GetEncryptFilePath().empty())
        slice->SetEncryptFilePath(
            AppendPath(source.folder, Utf8ToWide(CreateUUIDString()) + source.extension));
    slice->SetBeginningEncryptIV(iv.data());
    if (staged != nullptr) {
        // The teller keeps the slice until its copy is closed: one dropped
        // before would have its copy removed, then made again by the writer.
        closing.closed = [this, stream, slice](bool written) { CopyClosed(stream, slice.get(), written); };
    }
    // Only the slice holding the file's last byte is padded; the others must end on a cipher block
    // or EncryptFileSlice refuses them.
    if (!stream->encryptor.EncryptFileSlice(source.key.data(), slice, end == source.fileSize - 1,
                                            staged != nullptr ? &closing : nullptr))
        return nullptr;
    if (staged == nullptr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        stream->closed.insert(slice.get());
    }
    return slice;
}

// Takes m_mutex, so the caller must not hold it. It may run before or after Entry queues the
// slice; Take needs both, so either order works.
void CUploadEncryptAhead::CopyClosed(const std::shared_ptr<Stream>& stream, const CEncryptFileSlice* slice,
                                     bool written)
{
    std::vector<std::shared_ptr<CEncryptFileSlice>> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The id may by now name a replacement stream, which DropLocked would otherwise remove by
        // mistake.
        if (stream->dropped)
            return;
        if (written) {
            stream->closed.insert(slice);
        } else {
            // As a source that failed: the worker meets it when it
            // encrypts the slice itself.
            gone = DropLocked(stream->source.uniqueId);
        }
    }
    m_made.notify_all();
}
