#pragma once

// One session of a download job: pops the job's range items and fetches each
// range into memory chunks of its slice, for the job's single writer: by a
// ranged GET on the file's URL (or a range query in "stream" mode), from a
// pre-signed URL the server names per range, or through the file's relay
// ("getFileSlice"). Each received block becomes one chunk and one write
// command; before every range the session waits while the job holds more
// unwritten bytes than its write-buffer limit. A failed range is requeued
// without asking (a cut-off transfer, a slice the relay has not delivered
// yet), or put to the job's owner: retry, skip or stop.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/download/ChunkWindow.h"
#include "engine/download/FileValidators.h"
#include "engine/http/ResponseData.h"
#include "engine/job/WorkerThreadBases.h"

class CDownloadFileInfo;
class CDownloadFileSlice;
class CDownloadManagerThread;
class CTransferError;
class CTransferItem;

// The sink of one slice request: the reply's status and headers, the body
// of a failed reply, and for a 2xx reply the body as chunks of the slice.
// Received blocks are gathered into chunks of the job's pool blocks, taken
// through the session's window, so that the writer gets few large writes
// instead of one per network read; Flush hands the last, partly filled chunk
// over once the request has ended.
class CDownloadData : public CResponseData {
public:
    // The chunks are blocks of the session's window.
    CDownloadData(CDownloadManagerThread* manager, CChunkWindow& window,
                  std::shared_ptr<CDownloadFileInfo> file, std::shared_ptr<CDownloadFileSlice> slice,
                  std::shared_ptr<CTransferItem> item, const std::string& charset,
                  std::uint64_t expectedLength, bool checkLength);
    ~CDownloadData() override;

    std::shared_ptr<CDownloadFileInfo> GetDownloadFileInfo() const { return m_file; }
    std::shared_ptr<CDownloadFileSlice> GetFileSlice() const { return m_slice; }
    std::shared_ptr<CTransferItem> GetTransferItem() const { return m_item; }
    bool IsStartTransfer() const { return m_started; }
    void SetStartTransfer(bool started) { m_started = started; }
    bool IsTerminate() const;
    bool IsTransferError() const;
    // Takes one block; the count taken, or 0x10000000 to abort.
    std::size_t Take(const char* data, std::size_t count);
    // Queues the gathered bytes for the writer, if any; false when they were
    // dropped because the job stops.
    bool Flush();
    // Bytes of the body taken as chunks.
    std::uint64_t GetReceivedLength() const { return m_received; }
    // The body went past the expected length (and was cut there).
    bool IsOverLength() const { return m_overLength; }
    // The first block's "Content-Length" did not match.
    bool IsContentLengthMismatch() const { return m_lengthMismatch; }
    // The whole size the reply's Content-Range must name: the size of the
    // file the request named.
    void ExpectTotal(std::uint64_t size) { m_total = size; }
    // The reply is of the file itself (not an object of one slice): its
    // validator is held to the file's, whether its size is known or not.
    void ChecksValidator() { m_checksValidator = true; }
    // The size the server named instead, when it named another.
    std::optional<std::uint64_t> GetServerSize() const { return m_serverSize; }
    // The first byte the request's Range asked for: a partial reply must
    // begin there.
    void ExpectStart(std::uint64_t first) { m_askedStart = first; }
    std::optional<std::uint64_t> GetAskedStart() const { return m_askedStart; }
    // The first byte a partial reply named instead, when it named another.
    std::optional<std::uint64_t> GetServedStart() const { return m_servedStart; }
    // The reply was the whole file (200) for a range of part of it, of the
    // version asked: the server does not answer ranges.
    bool IsRangeNotAnswered() const { return m_rangeNotAnswered; }
    // The request asked its range If-Range: a whole file (200) answers that
    // the file changed, unless it names the validator asked under.
    void SentIfRange(bool sent) { m_ifRange = sent; }
    // The file's validator when the request was made (empty: none known).
    void AskedUnder(const std::wstring& validator) { m_asked = validator; }
    // How the reply's version stood to the file's; Same unless the reply
    // was refused for it.
    CFileValidators::Served GetServed() const { return m_served; }
    // The reply came for a file that changed on the server since its first.
    bool IsFileChanged() const { return m_served != CFileValidators::Served::Same; }

private:
    CDownloadManagerThread* m_manager;
    CChunkWindow& m_window;
    std::shared_ptr<CDownloadFileInfo> m_file;
    std::shared_ptr<CDownloadFileSlice> m_slice;
    std::shared_ptr<CTransferItem> m_item;
    bool m_started = false;
    std::uint64_t m_expected;
    bool m_checkLength;
    std::uint64_t m_received = 0;
    bool m_overLength = false;
    bool m_lengthMismatch = false;
    std::optional<std::uint64_t> m_total;
    bool m_checksValidator = false;
    std::optional<std::uint64_t> m_serverSize;
    std::optional<std::uint64_t> m_askedStart;
    std::optional<std::uint64_t> m_servedStart;
    bool m_rangeNotAnswered = false;
    bool m_ifRange = false;
    std::wstring m_asked;
    CFileValidators::Served m_served = CFileValidators::Served::Same;
    std::string m_uniqueId;
    std::shared_ptr<unsigned char[]> m_chunk;
    std::size_t m_chunkSize = 0;
    std::size_t m_chunkFill = 0;
};

// libcurl's write call-back of slice requests; the record is a CDownloadData.
std::size_t Download(char* data, std::size_t size, std::size_t count, void* record);

class CDownloadTransferThread : public CTransferBaseThread {
public:
    // Starts the thread; throws boost::thread_resource_error when it cannot.
    CDownloadTransferThread(int index, CTransferManagerBaseThread* manager,
                            std::shared_ptr<CPropertyDataBase> settings,
                            std::shared_ptr<CFileInfoList> fileInfoList, CTransferQueue* transferQueue);
    ~CDownloadTransferThread() override;

    // True when the range needs nothing more from this session (fetched,
    // nothing to fetch, or the job stops or failed); false with retry (put
    // the item back without asking, at the front when front is set) or the
    // error filled.
    bool ExecuteGetFileSlice(const std::shared_ptr<CTransferItem>& item, CTransferError& error, bool& retry,
                             bool& front);
    bool GetFileSlice(const std::shared_ptr<CTransferItem>& item, CTransferError& error, bool& retry,
                      bool& front);
    // The URL to fetch the range from, or empty (pre-signed URLs off, the
    // job stopping, no URL named, or a failure with the error filled).
    std::wstring GetPreSignedUrl(const std::shared_ptr<CDownloadFileInfo>& file, std::uint64_t from,
                                 std::uint64_t end, bool sliceTransfer, std::uint64_t start,
                                 CTransferError& error);
    bool GetViaFileSlice(const std::shared_ptr<CTransferItem>& item, CTransferError& error, bool& retry);

protected:
    void Entry() override;

private:
    CDownloadManagerThread& Manager() const;
    // The file and the slice of an item, or empty ones.
    std::shared_ptr<CDownloadFileInfo> ItemFile(const CTransferItem& item, const char* call) const;
    // Waits until the chunks of an earlier attempt of the slice are written,
    // so that the next attempt starts after them; false when the job stops.
    bool WaitSliceWritten(CDownloadFileSlice& slice) const;
    void MissingSliceRetry(CDownloadFileSlice& slice) const;
    // Waits until then, or until the job stops or fails.
    void WaitUntilOrStop(std::chrono::steady_clock::time_point until) const;
    // Nothing to fetch (a folder, an empty file): one empty chunk.
    void CompleteWithoutRequest(const std::shared_ptr<CDownloadFileInfo>& file,
                                const std::shared_ptr<CDownloadFileSlice>& slice, const std::wstring& logUrl,
                                const std::wstring& head, std::uint64_t from, std::uint64_t end);
    void FillReplyError(CTransferError& error, const CDownloadFileInfo& file, const std::wstring& body,
                        std::int32_t status, const std::wstring& function);

    // The blocks this session's fetches fill, shared by its ranges.
    CChunkWindow m_window;
    // The seconds the last failed reply of the range asked to wait (its
    // Retry-After), negative when it asked nothing.
    std::int64_t m_retryAfter = -1;
};
