#include "engine/upload/EncryptStages.h"

#include <fcntl.h>

#include <algorithm>

#include <boost/thread/thread.hpp>

#include "common/file/TolvaneFile.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/TemporaryFileRemoval.h"
#include "engine/job/EngineThread.h"

namespace {

// The cipher of a chunk grows by at most the padding block.
constexpr std::size_t kCipherPadding = 16;

} // namespace

CEncryptStages::CEncryptStages() : m_readBuffers(BUFFERS), m_writeBuffers(WRITE_BUFFERS)
{
    for (Chunk& chunk : m_readBuffers) {
        chunk.bytes.reset(new unsigned char[CHUNK_SIZE]);
        m_readFree.push_back(&chunk);
    }
    for (Chunk& chunk : m_writeBuffers) {
        chunk.bytes.reset(new unsigned char[PIECE_SIZE + kCipherPadding]);
        m_writeFree.push_back(&chunk);
    }
    m_reader = StartEngineThread("ul-read", [this] { ReadEntry(); });
    m_writer = StartEngineThread("ul-write", [this] { WriteEntry(); });
    // Without it, TakeCopy has none and the writer creates every copy.
    m_opener = StartEngineThread("ul-open", [this] { OpenEntry(); });
    m_running = m_reader && m_writer;
    if (!m_running)
        LogErrorLine(
            "CEncryptStages\tthe read or write thread did not start; the chain reads and writes itself");
}

CEncryptStages::~CEncryptStages()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_readWake.notify_all();
    m_writeWake.notify_all();
    m_readDone.notify_all();
    m_writeDone.notify_all();
    m_openWake.notify_all();
    JoinEngineThread(m_reader);
    JoinEngineThread(m_writer);
    JoinEngineThread(m_opener);
    std::vector<MadeCopy> left;
    left.swap(m_copiesGone);
    for (MadeCopy& copy : m_copies)
        left.push_back(std::move(copy));
    m_copies.clear();
    RemoveCopies(left);
}

void CEncryptStages::RemoveCopies(std::vector<MadeCopy>& copies)
{
    for (MadeCopy& copy : copies) {
        copy.file.reset();
        RemoveTemporaryFile(copy.path);
    }
    copies.clear();
}

CEncryptStages::MadeCopy CEncryptStages::TakeCopy(const std::wstring& folder, const std::wstring& extension)
{
    MadeCopy taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_opener)
            return taken;
        if (folder != m_copyFolder || extension != m_copyExtension) {
            m_copyFolder = folder;
            m_copyExtension = extension;
            for (MadeCopy& copy : m_copies)
                m_copiesGone.push_back(std::move(copy));
            m_copies.clear();
        } else if (!m_copies.empty()) {
            taken = std::move(m_copies.front());
            m_copies.pop_front();
        }
    }
    m_openWake.notify_one();
    return taken;
}

void CEncryptStages::OpenEntry()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_openWake.wait(lock, [&] {
            return m_stop || !m_copiesGone.empty() ||
                   (!m_copyFolder.empty() && m_copies.size() < COPIES_AHEAD);
        });
        if (m_stop)
            return;
        std::vector<MadeCopy> gone;
        gone.swap(m_copiesGone);
        const std::wstring folder = m_copyFolder;
        const std::wstring extension = m_copyExtension;
        const bool make = !folder.empty() && m_copies.size() < COPIES_AHEAD;
        lock.unlock();
        RemoveCopies(gone);
        MadeCopy made;
        if (make) {
            made.path = AppendPath(folder, Utf8ToWide(CreateUUIDString()) + extension);
            made.file = std::make_shared<CTolvaneFile>(made.path, O_WRONLY | O_CREAT | O_TRUNC);
        }
        lock.lock();
        if (!make)
            continue;
        if (!made.file->IsOpen()) {
            // None are made here until the chain asks again; the writer
            // creates (and reports) the copies meanwhile.
            made.file.reset();
            if (folder == m_copyFolder && extension == m_copyExtension)
                m_copyFolder.clear();
        } else if (folder == m_copyFolder && extension == m_copyExtension) {
            m_copies.push_back(std::move(made));
        } else {
            m_copiesGone.push_back(std::move(made));
        }
    }
}

void CEncryptStages::ReadFrom(const std::shared_ptr<void>& keep, CTolvaneFile& source, std::uint64_t start,
                              std::uint64_t fileSize, std::uint64_t sliceSize)
{
    std::shared_ptr<void> gone;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_source == &source && m_keep == keep && m_asked == start && m_fileSize == fileSize &&
            m_sliceSize == sliceSize)
            return;
        ++m_plan;
        for (Chunk* chunk : m_readReady)
            m_readFree.push_back(chunk);
        m_readReady.clear();
        // The read under way uses the old source: its owner stays until it ends.
        m_readDone.wait(lock, [&] { return !m_reading; });
        gone = std::move(m_keep);
        m_keep = keep;
        m_source = &source;
        m_fileSize = fileSize;
        m_sliceSize = sliceSize == 0 ? fileSize : sliceSize;
        m_next = start;
        m_sliceEnd = std::min(start + m_sliceSize, fileSize) - 1;
        m_asked = start;
        m_readFailed = false;
    }
    m_readWake.notify_one();
}

void CEncryptStages::StopReading()
{
    std::shared_ptr<void> gone;
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_plan;
    for (Chunk* chunk : m_readReady)
        m_readFree.push_back(chunk);
    m_readReady.clear();
    m_readDone.wait(lock, [&] { return !m_reading; });
    m_source = nullptr;
    gone = std::move(m_keep);
    // The owner goes outside the lock.
    lock.unlock();
}

CEncryptStages::Chunk* CEncryptStages::NextRead()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_readDone.wait(lock, [&] { return m_stop || !m_readReady.empty(); });
    if (m_readReady.empty())
        return nullptr;
    Chunk* chunk = m_readReady.front();
    m_readReady.pop_front();
    m_asked = chunk->offset + chunk->want;
    return chunk;
}

void CEncryptStages::Recycle(Chunk* chunk)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readFree.push_back(chunk);
    }
    m_readWake.notify_one();
}

void CEncryptStages::ReadEntry()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_readWake.wait(lock, [&] {
            return m_stop ||
                   (m_source != nullptr && !m_readFailed && !m_readFree.empty() && m_next < m_fileSize);
        });
        if (m_stop)
            return;
        Chunk* chunk = m_readFree.back();
        m_readFree.pop_back();
        chunk->offset = m_next;
        chunk->want = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_SIZE, m_sliceEnd - m_next + 1));
        m_next += chunk->want;
        if (m_next > m_sliceEnd)
            m_sliceEnd = std::min(m_next + m_sliceSize, m_fileSize) - 1;
        CTolvaneFile& source = *m_source;
        const std::uint64_t plan = m_plan;
        m_reading = true;
        lock.unlock();
        const std::int64_t count = source.ReadAt(chunk->offset, chunk->bytes.get(), chunk->want);
        lock.lock();
        m_reading = false;
        if (plan == m_plan) {
            chunk->count = count;
            m_readReady.push_back(chunk);
            // Nothing after a short or failed read is read: the chain stops there.
            if (count != static_cast<std::int64_t>(chunk->want))
                m_readFailed = true;
        } else {
            m_readFree.push_back(chunk);
        }
        m_readDone.notify_one();
    }
}

CEncryptStages::Chunk* CEncryptStages::FreeWrite()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_writeDone.wait(lock, [&] { return m_stop || !m_writeFree.empty(); });
    if (m_writeFree.empty())
        return nullptr;
    Chunk* chunk = m_writeFree.back();
    m_writeFree.pop_back();
    return chunk;
}

void CEncryptStages::OpenCopy(const std::wstring& path, std::shared_ptr<CTolvaneFile> made)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Pending open;
        open.path = path;
        open.made = std::move(made);
        m_writeQueue.push_back(std::move(open));
    }
    m_writeWake.notify_one();
}

void CEncryptStages::Write(Chunk* chunk)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Pending write;
        write.chunk = chunk;
        m_writeQueue.push_back(std::move(write));
    }
    m_writeWake.notify_one();
}

bool CEncryptStages::WriteFailed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writeFailed;
}

bool CEncryptStages::CloseCopy()
{
    // Shared with the teller, which may run after a stop ended this wait.
    struct Outcome {
        bool done = false;
        bool written = false;
    };
    const auto outcome = std::make_shared<Outcome>();
    CloseCopyThen([this, outcome](bool written) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            outcome->written = written;
            outcome->done = true;
        }
        m_writeDone.notify_one();
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_writeDone.wait(lock, [&] { return m_stop || outcome->done; });
    return outcome->done && outcome->written;
}

void CEncryptStages::CloseCopyThen(std::function<void(bool written)> closed)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Pending close;
        close.closed = std::move(closed);
        m_writeQueue.push_back(std::move(close));
    }
    m_writeWake.notify_one();
}

void CEncryptStages::WriteEntry()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_writeWake.wait(lock, [&] { return m_stop || !m_writeQueue.empty(); });
        if (m_stop)
            break;
        Pending pending = std::move(m_writeQueue.front());
        m_writeQueue.pop_front();
        const bool skip = m_writeFailed;
        lock.unlock();
        bool written = true;
        const bool close = pending.chunk == nullptr && pending.path.empty();
        if (pending.chunk != nullptr) {
            if (!skip && m_copy && m_copy->IsOpen())
                written = m_copy->WriteAll(pending.chunk->bytes.get(),
                                           static_cast<std::size_t>(pending.chunk->count));
        } else if (pending.made) {
            m_copy = std::move(pending.made);
        } else if (!pending.path.empty()) {
            m_copy = std::make_shared<CTolvaneFile>(pending.path, O_WRONLY | O_CREAT | O_TRUNC);
            if (!m_copy->IsOpen())
                LogErrorLine(L"CUploadEncryptSlice\tcannot create the copy " + pending.path);
        } else if (m_copy) {
            m_copy->Close();
            m_copy.reset();
        }
        lock.lock();
        if (!written)
            m_writeFailed = true;
        // A write failure is the copy's: it ends with its close.
        const bool copyWritten = !m_writeFailed;
        if (close)
            m_writeFailed = false;
        if (pending.chunk != nullptr)
            m_writeFree.push_back(pending.chunk);
        m_writeDone.notify_one();
        if (close && pending.closed) {
            // The teller may take its owner's lock and let go of the slice
            // (removing a copy): neither under this lock.
            lock.unlock();
            pending.closed(copyWritten);
            pending.closed = nullptr;
            lock.lock();
        }
    }
    lock.unlock();
    if (m_copy)
        m_copy->Close();
}
