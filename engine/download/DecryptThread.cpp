#include "engine/download/DecryptThread.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <boost/thread/thread.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/crypto/Encryption.h"
#include "common/file/TolvaneFile.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "engine/download/ChunkPool.h"
#include "engine/download/ChunkWindow.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/download/DownloadRequests.h"
#include "engine/download/InPlaceDecryption.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/DownloadFolder.h"
#include "engine/http/TransferError.h"
#include "engine/job/EngineThread.h"

namespace {

constexpr std::uint64_t kChunkSize = 1048576;
// Decrypted chunks of one thread that the writer has not written yet.
constexpr std::size_t kPlainChunksAhead = 4;
// Reads that yield nothing before the slice counts as unreadable.
constexpr int kEmptyReadLimit = 50;

// The length of the file's ciphertext: its listed size, or for a file of
// provisional size (one slice from byte 0) the bytes that arrived.
std::uint64_t CipherLength(const CDecryptFileInfo& file, const CDecryptFileSlice& slice)
{
    if (!file.IsTempFileSize())
        return file.GetFileSize();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(slice.GetTotalTransferBytes(), 0));
}

} // namespace

struct CDecryptThread::ThreadBuffers {
    explicit ThreadBuffers(const std::shared_ptr<CChunkPool>& pool)
        : pool(pool), plain(pool, kPlainChunksAhead)
    {
    }

    // A slice's ciphertext is read into a block of the pool, taken for the
    // slice: whichever thread takes the next file takes the same block.
    std::shared_ptr<unsigned char[]> Cipher()
    {
        std::shared_ptr<unsigned char[]> block = pool->Get();
        return block ? block : std::shared_ptr<unsigned char[]>(new unsigned char[kChunkSize]);
    }

    const std::shared_ptr<CChunkPool> pool;
    CChunkWindow plain;
};

CDecryptThread::CDecryptThread(CTransferManagerBaseThread* manager)
    : m_manager(manager), m_plainChunks(CChunkPool::Create(kChunkSize, SIZE_MAX))
{
}

CDecryptThread::~CDecryptThread()
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    for (const auto& thread : m_threads)
        JoinAtOwnersEnd(thread, "a download's decryption");
}

CDownloadManagerThread& CDecryptThread::Manager() const
{
    return static_cast<CDownloadManagerThread&>(*m_manager);
}

void CDecryptThread::Run(int n)
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    for (int i = 0; i < n; ++i) {
        std::shared_ptr<boost::thread> thread = StartEngineThread("dl-decrypt", [this] { Entry(); });
        if (!thread) {
            LogErrorLine("RunDecryptThread\ta decrypt thread did not start");
            return;
        }
        m_threads.push_back(std::move(thread));
    }
}

void CDecryptThread::RunOnFirstFile(int n)
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    m_threadsOnFirstFile = n;
}

void CDecryptThread::PushDecryptFileInfo(const std::shared_ptr<CDecryptFileInfo>& file)
{
    {
        // The stop lock first, as PushTerminate takes them: no thread starts
        // after the stop items were counted out.
        std::shared_lock<std::shared_mutex> stop(m_terminateMutex);
        std::unique_lock<std::mutex> lock(m_threadsMutex);
        const int wanted = m_threadsOnFirstFile;
        m_threadsOnFirstFile = 0;
        lock.unlock();
        if (wanted > 0 && !m_terminate)
            Run(wanted);
    }
    m_queue.Push(file);
}

int CDecryptThread::ThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    return static_cast<int>(m_threads.size());
}

void CDecryptThread::PushTerminate()
{
    std::unique_lock<std::shared_mutex> lock(m_terminateMutex);
    m_terminate = true;
    m_stopped.notify_all();
    m_queue.PushTerminate(ThreadCount(), nullptr);
}

void CDecryptThread::PauseUnlessStopped(std::chrono::milliseconds pause)
{
    std::shared_lock<std::shared_mutex> lock(m_terminateMutex);
    m_stopped.wait_for(lock, pause, [this] { return m_terminate; });
}

bool CDecryptThread::IsTerminate() const
{
    std::shared_lock<std::shared_mutex> lock(m_terminateMutex);
    return m_terminate;
}

void CDecryptThread::join()
{
    std::vector<std::shared_ptr<boost::thread>> threads;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        threads = m_threads;
    }
    for (const auto& thread : threads)
        JoinEngineThread(thread);
}

void CDecryptThread::ReleaseIdleChunks()
{
    m_plainChunks->ReleaseIdle();
}

std::size_t CDecryptThread::DecryptBlocks(const unsigned char* key, const unsigned char* iv,
                                          const unsigned char* cipher, std::size_t length,
                                          unsigned char* plain, unsigned char* next)
{
    const std::size_t whole = length - length % AES_IV_LENGTH;
    std::memcpy(next, iv, AES_IV_LENGTH);
    if (whole == 0)
        return 0;
    CEncryption::AESDecryption decryption(key, AES_KEY_LENGTH, iv);
    decryption.ProcessData(plain, cipher, whole);
    std::memcpy(next, cipher + whole - AES_IV_LENGTH, AES_IV_LENGTH);
    return whole;
}

std::size_t CDecryptThread::PaddingLength(const unsigned char* plain, std::size_t length)
{
    if (length == 0)
        return 0;
    const std::size_t pad = plain[length - 1];
    if (pad < 1 || pad > AES_IV_LENGTH || pad > length)
        return 0;
    for (std::size_t i = length - pad; i < length; ++i) {
        if (plain[i] != pad)
            return 0;
    }
    return pad;
}

void CDecryptThread::Release(const std::shared_ptr<CDecryptFileInfo>& file)
{
    std::lock_guard<std::mutex> lock(m_decryptMutex);
    file->IsDecrypting(false);
    if (file->HasEnableDcryptFileSlice())
        m_queue.Push(file);
}

void CDecryptThread::Entry()
{
    CDownloadManagerThread& manager = Manager();
    ThreadBuffers buffers(m_plainChunks);
    for (;;) {
        if (IsTerminate())
            return;
        const std::shared_ptr<CDecryptFileInfo> file = m_queue.Pop();
        if (IsTerminate())
            return;
        if (!file || file->IsTransferCompleted())
            continue;
        {
            std::lock_guard<std::mutex> lock(m_decryptMutex);
            if (file->IsDecrypting())
                continue;
            file->IsDecrypting(true);
        }
        const std::shared_ptr<CDecryptFileSlice> slice = file->GetNextDecryptFileSlice();
        if (slice && CipherLength(*file, *slice) == 0) {
            slice->IsDecryptCompleted(true);
            slice->PushDecryptBuffer(std::shared_ptr<unsigned char[]>(), 0, slice->GetDecryptIV().data());
            manager.PushWriteDecryptCommand(file->GetUniqueId(), 0);
            {
                std::lock_guard<std::mutex> lock(m_decryptMutex);
                file->IsDecrypting(false);
            }
            file->SetDecryptFileSize(0);
            continue;
        }
        if (slice) {
            const SliceResult result = DecryptSlice(file, slice, buffers);
            if (result == SliceResult::Stopped)
                return;
            if (result == SliceResult::Failed)
                continue;
        }
        Release(file);
    }
}

CDecryptThread::SliceResult CDecryptThread::DecryptSlice(const std::shared_ptr<CDecryptFileInfo>& file,
                                                         const std::shared_ptr<CDecryptFileSlice>& slice,
                                                         ThreadBuffers& buffers)
{
    CDownloadManagerThread& manager = Manager();
    slice->IsDecrypting(true);
    const std::uint64_t start = slice->GetTransferStartOffset();
    const std::uint64_t fileSize = CipherLength(*file, *slice);
    // A provisional size says nothing of where the data ends: the one slice
    // ends with the last byte that arrived.
    const std::uint64_t end = file->IsTempFileSize() ? start + fileSize - 1 : slice->GetTransferEndOffset();
    const std::uint64_t done = slice->GetDecryptWriteSize();
    const std::uint64_t offset = start + done;
    std::uint64_t remaining = end >= offset ? end - offset + 1 : 0;
    const bool lastSlice = fileSize != 0 && end == fileSize - 1;
    const AesKey key = file->GetDecryptKey();
    unsigned char chain[AES_IV_LENGTH];
    if (!file->GetDecryptStartIV(*slice, chain)) {
        // The slice before it is missing: the chain is broken.
        slice->IsDecrypting(false);
        FailFile(file, FileAccessCode::Read, L"DecryptFile chain");
        return SliceResult::Failed;
    }
    CTolvaneFile handle;
    const CDownloadFolder folder(file->GetDownloadPath(), *manager.GetPropertyData(), false);
    // Open for writing too, for the decryption in place; read only, the
    // chunks are read and written instead.
    if (!folder.OpenFile(file->GetTolvaneFilePath(), O_RDWR, handle) &&
        !folder.OpenFile(file->GetTolvaneFilePath(), O_RDONLY, handle)) {
        slice->IsDecrypting(false);
        FailFile(file, FileAccessCode::Open, L"DecryptFile open");
        return SliceResult::Failed;
    }
    CTolvaneFileCloser closer(handle);
    const bool writable = (::fcntl(handle.Descriptor(), F_GETFL) & O_ACCMODE) == O_RDWR;
    std::shared_ptr<unsigned char[]> cipher;
    // Where the next ciphertext is read, and where its plaintext goes: the
    // writer's next offset for the slice.
    std::uint64_t readOffset = offset;
    std::uint64_t plainOffset = offset;
    std::shared_ptr<unsigned char[]> plain;
    int emptyReads = 0;
    // A chunk that finds nothing yet is tried again after a pause, up to a
    // limit; false once it is reached and the file has failed.
    const auto waitAfterNothingFound = [&] {
        if (++emptyReads > kEmptyReadLimit) {
            slice->IsDecrypting(false);
            FailFile(file, FileAccessCode::Read, L"DecryptFile Read");
            return false;
        }
        PauseUnlessStopped(std::chrono::milliseconds(100));
        return true;
    };
    bool inPlace = writable;
    std::unique_ptr<CInPlaceDecryption> decryption;
    while (remaining > 0) {
        manager.WaitFullWriteBuffer();
        if (IsTerminate())
            return SliceResult::Stopped;
        const std::size_t wanted = static_cast<std::size_t>(std::min(remaining, kChunkSize));
        unsigned char next[AES_IV_LENGTH];
        std::size_t produced = 0;
        std::size_t got = 0;
        bool written = false;
        if (inPlace) {
            // The chunk's pages were written moments ago and are still in
            // memory: decrypted where they lie, they are neither read back
            // nor written again.
            if (!decryption)
                decryption = std::make_unique<CInPlaceDecryption>(key.data());
            unsigned char last[AES_IV_LENGTH];
            switch (decryption->Decrypt(handle.Descriptor(), readOffset, wanted, chain, next, last)) {
            case CInPlaceDecryption::Result::Decrypted:
                got = wanted;
                produced = wanted - wanted % AES_IV_LENGTH;
                written = true;
                if (remaining == got && lastSlice) {
                    const std::size_t pad =
                        PaddingLength(last, std::min<std::size_t>(produced, AES_IV_LENGTH));
                    produced -= pad;
                    file->SetDecryptFileSize(fileSize - pad);
                }
                break;
            case CInPlaceDecryption::Result::Lost:
                // The file shrank under it: as a read that finds nothing.
                if (!waitAfterNothingFound())
                    return SliceResult::Failed;
                continue;
            case CInPlaceDecryption::Result::NotMapped:
                // Read and written from here on.
                inPlace = false;
                break;
            }
        }
        if (!written) {
            if (!cipher)
                cipher = buffers.Cipher();
            while (got < wanted) {
                const std::int64_t read = handle.ReadAt(readOffset + got, cipher.get() + got, wanted - got);
                if (read <= 0)
                    break;
                got += static_cast<std::size_t>(read);
            }
            if (got == 0) {
                if (!waitAfterNothingFound())
                    return SliceResult::Failed;
                continue;
            }
            if (!plain) {
                plain = buffers.plain.Get([this] { return IsTerminate(); });
                if (IsTerminate())
                    return SliceResult::Stopped;
                if (!plain)
                    plain.reset(new unsigned char[kChunkSize]);
            }
            produced = DecryptBlocks(key.data(), chain, cipher.get(), got, plain.get(), next);
            if (remaining == got && lastSlice) {
                const std::size_t pad = PaddingLength(plain.get(), produced);
                produced -= pad;
                file->SetDecryptFileSize(fileSize - pad);
            }
            // Written here, in parallel with the writer's ciphertext of
            // other slices: one writer writing every byte twice was the
            // download's bottleneck. Where this write fails, the writer
            // writes the chunk and handles the failure as for any of its
            // writes.
            written = produced != 0 && file->WriteFile(plainOffset, plain.get(), produced);
        }
        emptyReads = 0;
        remaining -= got;
        readOffset += got;
        std::memcpy(chain, next, AES_IV_LENGTH);
        // A chunk written here goes to the writer without its bytes, and its
        // block serves the next chunk.
        if (written) {
            slice->PushDecryptBuffer(nullptr, static_cast<std::int64_t>(produced), chain, plainOffset);
        } else {
            slice->PushDecryptBuffer(plain, static_cast<std::int64_t>(produced), chain);
            plain.reset();
        }
        plainOffset += produced;
        if (remaining == 0) {
            slice->SetNextDecryptIV(chain);
            slice->IsDecryptCompleted(true);
            handle.Close();
        }
        manager.PushWriteDecryptCommand(file->GetUniqueId(), static_cast<std::int64_t>(produced));
    }
    slice->IsDecrypting(false);
    return SliceResult::Done;
}

void CDecryptThread::FailFile(const std::shared_ptr<CDecryptFileInfo>& file, FileAccessCode code,
                              const wchar_t* function)
{
    CDownloadManagerThread& manager = Manager();
    const std::wstring path = file->GetTolvaneFilePath();
    manager.WriteLogLine(LOG_LEVEL_BASIC, L"DecryptThread\t" + path + L"\t" + function + L" error");
    CTransferError error =
        download_request::FileAccessError(*manager.GetPropertyData(), *file, code, path, function);
    {
        std::lock_guard<std::mutex> lock(m_decryptMutex);
        file->IsDecrypting(false);
    }
    if (manager.IsTerminate() || manager.IsTransferError())
        return;
    if (!manager.CallbackTransferErrorConfirm(file, error)) {
        manager.EndFailedStep(error, file);
    } else if (file->IsTransferPass(error.IsSkip())) {
        manager.IsTransferErrorAndSkipFile(true);
        manager.PostTransferCompleted(true);
    } else {
        // Fetched and decrypted again from the start.
        manager.DecTransferTotalBytes(file->GetTransferBytes());
        download_request::ClearRecord(*file);
        manager.PushRecreateFileSlice(file->GetUniqueId());
    }
    manager.CallbackInsertFileInfoDB(file);
}
