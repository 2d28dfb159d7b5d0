#pragma once

// The state of one request attempt that sends (part of) one slice, and the
// libcurl read call-back that streams the slice's bytes from the transfer
// item's open file into the request body. Made per attempt by the request
// code and dropped with it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CFileSlice;
class CTolvCURL;
class CTransferManagerBaseThread;
class CUploadFileInfo;
class CUploadTransferItem;

class CUploadData {
public:
    CUploadData(CTransferManagerBaseThread* job, std::shared_ptr<CTolvCURL> curl,
                std::shared_ptr<CUploadFileInfo> file, std::shared_ptr<CFileSlice> slice,
                std::shared_ptr<CUploadTransferItem> item, bool disableClientIO);
    CUploadData(const CUploadData&) = delete;
    CUploadData& operator=(const CUploadData&) = delete;
    virtual ~CUploadData() = default;

    std::shared_ptr<CUploadFileInfo> GetUploadFileInfo() const { return m_file; }
    std::shared_ptr<CFileSlice> GetFileSlice() const { return m_slice; }
    std::shared_ptr<CUploadTransferItem> GetTransferItem() const { return m_item; }

    bool IsStartTransfer() const { return m_started; }
    void SetStartTransfer(bool started) { m_started = started; }
    // Up to size bytes of the source into buffer: the count read, 0 at the
    // end of the file, -1 when the read failed (the failed-file flag is then
    // set). With client I/O disabled, size zero bytes without reading.
    virtual std::int64_t GetBuffer(unsigned char* buffer, std::int64_t size);
    // Bytes the request body carries in all: the item's range, none for an
    // empty file.
    virtual std::int64_t BodyLength() const;
    // Whether the source is still the version the file's identity names,
    // looked at on the descriptor its bytes were read from; true where the
    // bytes come from a copy of it, or client I/O is disabled.
    virtual bool SourceUnchanged() const;
    bool GetFailedFile() const { return m_failedFile; }
    void SetFailedFile() { m_failedFile = true; }
    // A failed read, of a source that is no longer the version its first
    // slice was cut from: the item keeps it for the session's failure.
    void SetSourceChanged();
    bool IsTerminate() const;
    bool IsTransferError() const;
    std::int64_t GetWrittenSize() const { return m_writtenSize; }
    void IncWrittenSize(std::int64_t n);
    void PushTransferringId(const std::string& uniqueId);
    void IncTransferringThread();
    void SetTransferringStatusId();

private:
    CTransferManagerBaseThread* m_job;
    std::shared_ptr<CUploadFileInfo> m_file;
    std::shared_ptr<CUploadTransferItem> m_item;
    std::shared_ptr<CFileSlice> m_slice;
    std::shared_ptr<CTolvCURL> m_curl;
    std::int64_t m_writtenSize = 0;
    bool m_started = false;
    bool m_failedFile = false;
    bool m_disableClientIO;
};

// libcurl's read call-back; data is the attempt's CUploadData. Returns the
// bytes delivered, 0 at the end of the slice, or libcurl's abort code when
// the job stops or fails, or the source cannot give the slice's bytes.
std::size_t Upload(char* buffer, std::size_t size, std::size_t count, void* data);
