#pragma once

// The decrypt threads of a download job. The writer stores an encrypted
// file's ciphertext in its temporary file and hands the file over once a
// slice is whole; a decrypt thread reads that slice back in chunks of at most
// 1 MiB, decrypts them (AES-256-CBC, chained from the slice before), writes
// the plaintext over the ciphertext through the file's descriptor and hands
// each chunk to the writer, which counts it (and writes it where this thread
// could not).
// One thread works on one file at a time, strictly in file order; different
// files are decrypted in parallel. The last slice also yields the file's
// plain size (PKCS#7 padding removed).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/constants/ErrorCodes.h"
#include "engine/download/DownloadQueues.h"

namespace boost {
class thread;
}

class CChunkPool;
class CDecryptFileInfo;
class CDecryptFileSlice;
class CDownloadManagerThread;
class CTransferManagerBaseThread;

class CDecryptThread {
public:
    explicit CDecryptThread(CTransferManagerBaseThread* manager);
    virtual ~CDecryptThread();
    CDecryptThread(const CDecryptThread&) = delete;
    CDecryptThread& operator=(const CDecryptThread&) = delete;

    // Starts n threads; a thread that cannot start ends the loop (those
    // started stay).
    void Run(int n);
    // The threads wait for the first file to decrypt: PushDecryptFileInfo
    // starts n of them then, so a job of plain files runs none.
    void RunOnFirstFile(int n);
    int ThreadCount() const;
    void PushDecryptFileInfo(const std::shared_ptr<CDecryptFileInfo>& file);
    void PushTerminate();
    bool IsTerminate() const;
    void join();
    // Frees the plaintext chunks that came back, for the end of the job.
    void ReleaseIdleChunks();

    // The plaintext of whole cipher blocks, chained from iv; next receives
    // the chaining value after the last block. Trailing bytes short of a
    // block give no output.
    static std::size_t DecryptBlocks(const unsigned char* key, const unsigned char* iv,
                                     const unsigned char* cipher, std::size_t length, unsigned char* plain,
                                     unsigned char* next);
    // The number of PKCS#7 padding bytes at the end of plain, or 0 when they
    // do not form a valid padding.
    static std::size_t PaddingLength(const unsigned char* plain, std::size_t length);

protected:
    virtual void Entry();

private:
    CDownloadManagerThread& Manager() const;
    enum class SliceResult { Done, Failed, Stopped };
    struct ThreadBuffers;
    // One ready slice of the file, through the thread's own buffers.
    SliceResult DecryptSlice(const std::shared_ptr<CDecryptFileInfo>& file,
                             const std::shared_ptr<CDecryptFileSlice>& slice, ThreadBuffers& buffers);
    // A slice that cannot be decrypted (no chaining value, no readable
    // ciphertext): put to the owner like a file access failure.
    void FailFile(const std::shared_ptr<CDecryptFileInfo>& file, FileAccessCode code,
                  const wchar_t* function);
    void Release(const std::shared_ptr<CDecryptFileInfo>& file);
    // The pause before a read is tried again, ended at once by the stop.
    void PauseUnlessStopped(std::chrono::milliseconds pause);

    CTransferManagerBaseThread* m_manager;
    mutable std::shared_mutex m_terminateMutex;
    bool m_terminate = false;
    std::condition_variable_any m_stopped; // with the stop lock
    std::mutex m_decryptMutex;
    mutable std::mutex m_threadsMutex;
    std::vector<std::shared_ptr<boost::thread>> m_threads;
    int m_threadsOnFirstFile = 0; // under the threads lock
    CDecrptFileQueue m_queue;
    // The plaintext chunks handed to the writer come back here once written:
    // a fresh chunk of 1 MiB is a mapping of its own, and its pages faulted
    // in one by one cost more than the decryption. A thread keeps its chunk
    // while it writes the plaintext itself; a chunk it hands over for the
    // writer to write is taken through a window of its own, so that it runs
    // at most a few such chunks ahead of the writer rather than up to the
    // write buffer's limit.
    const std::shared_ptr<CChunkPool> m_plainChunks;
};
