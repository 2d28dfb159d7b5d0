#pragma once

// The relay buffer store: the transfers that the agent relays between a
// sending and a receiving client when a "/viatransfer" request names no
// destination. Per transfer id it holds the files, per file the slices; the
// bytes of a slice go into a spool file under the receive folder, from which
// the receiving side reads them back at its own pace:
//
//   <receive folder>/<transfer id>/<file name>              marker file
//   <receive folder>/<transfer id>/<file name>.<end offset> spool of a slice
//
// A transfer id or a file name is always one path component: a value holding
// "/" or NUL, or equal to "." or "..", creates and writes nothing. Every name
// is resolved beneath the receive folder's descriptor (CFolderHandle): a
// link met at any step refuses the step, which then creates and writes
// nothing either.
//
// Lock order, top-down and never reversed: registry, a transfer's files, a
// file's slices, then one slice's send lock before its receive lock. A push
// holds the registry exclusively, so pushes run one at a time and no read
// runs during a push; reads share it.

#include "common/util/Clock.h"
#include "common/util/Singleton.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <rapidjson/document.h>

#include "common/file/TolvaneFile.h"

// One slice of one relayed file and its spool file.
class CViaTransferSliceInfo {
public:
    CViaTransferSliceInfo() = default;
    // The spool's name beneath the receive folder is made here; nothing is
    // created on disk.
    CViaTransferSliceInfo(const std::wstring& transferId, const std::wstring& fileName,
                          std::uint64_t startOffset, std::uint64_t endOffset);
    // Closes the open handles; deletes nothing.
    ~CViaTransferSliceInfo();
    CViaTransferSliceInfo(const CViaTransferSliceInfo&) = delete;
    CViaTransferSliceInfo& operator=(const CViaTransferSliceInfo&) = delete;

    void SetTransferId(const std::wstring& transferId) { m_transferId = transferId; }
    std::wstring GetTransferId() const { return m_transferId; }
    void SetTransferStartOffset(std::uint64_t offset) { m_startOffset = offset; }
    std::uint64_t GetTransferStartOffset() const { return m_startOffset; }
    void SetTransferEndOffset(std::uint64_t offset) { m_endOffset = offset; }
    std::uint64_t GetTransferEndOffset() const { return m_endOffset; }

    // Appends the bytes at the receive length; false (logged) when the spool
    // file cannot be opened or the bytes not all written, the receive length
    // then grown only by what was written.
    bool PushTransferBuffer(const char* data, std::uint64_t length);
    // Up to capacity of the bytes received and not yet sent; the send length
    // grows by what was actually read.
    std::uint64_t GetTransferBuffer(char* buffer, std::uint64_t capacity);
    // The send length goes back by count (not below 0).
    void UnsendTransferBuffer(std::uint64_t count);
    // Deletes the spool file; handles and lengths stay.
    void ClearTransferBuffer();

    void SetReceiveLength(std::uint64_t length);
    void SetSendLength(std::uint64_t length);
    std::uint64_t GetReceiveLength();
    std::uint64_t GetSendLength();
    // True closes the write handle.
    void IsUploadCompleted(bool value);
    bool IsUploadCompleted();
    // True closes the read handle.
    void IsDownloadCompleted(bool value);
    bool IsDownloadCompleted();

    // The slice's resume entry, appended to the array.
    void GetResumeViaTransferSliceInfo(rapidjson::Document& document, rapidjson::Value& array);

private:
    std::wstring m_transferId;
    std::wstring m_fileName;
    std::uint64_t m_startOffset = 0;
    std::uint64_t m_endOffset = 0;
    std::shared_mutex m_receiveLock; // receive length and write handle
    std::uint64_t m_receiveLength = 0;
    std::shared_mutex m_sendLock; // send length and read handle
    std::uint64_t m_sendLength = 0;
    std::shared_mutex m_uploadCompletedLock;
    bool m_uploadCompleted = false;
    std::shared_mutex m_downloadCompletedLock;
    bool m_downloadCompleted = false;
    std::string m_spoolName;
    CTolvaneFile m_writeFile;
    CTolvaneFile m_readFile;
};

// One relayed file: its marker file and its slices by end offset.
class CViaTransferFileInfo {
public:
    // Creates the transfer folder and the empty marker file when nothing is
    // there yet; IsCreated tells whether both exist afterwards.
    CViaTransferFileInfo(const std::wstring& transferId, const std::wstring& filePath,
                         const std::wstring& fileName, std::uint64_t fileSize, bool isFolder);
    CViaTransferFileInfo(const CViaTransferFileInfo&) = delete;
    CViaTransferFileInfo& operator=(const CViaTransferFileInfo&) = delete;

    bool IsCreated() const { return m_created; }
    std::wstring GetTransferId() const { return m_transferId; }
    std::wstring GetFilePath() const { return m_filePath; }
    std::wstring GetFileName() const { return m_fileName; }
    std::uint64_t GetFileSize() const { return m_fileSize; }
    bool IsFolder() const { return m_isFolder; }

    void IsGetFileInfo(bool value);
    bool IsGetFileInfo();
    void IsUploadCompleted(bool value);
    bool IsUploadCompleted();
    void IsDownloadCompleted(bool value);
    bool IsDownloadCompleted();

    // Deletes the marker file when something is at its path.
    void RemoveFile();
    bool PushTransferSlice(std::uint64_t startOffset, std::uint64_t endOffset, const char* data,
                           std::uint64_t length);
    void RemoveViaTransferSlice(std::uint64_t endOffset);
    int GetViaTransferSliceCount();
    std::shared_ptr<CViaTransferSliceInfo> GetSlice(std::uint64_t endOffset);

    // The relay resume information: empty text when the file has no slice.
    std::wstring GetResumeViaTransferFileInfo();
    // Applies resume information handed in by the receiving client; text
    // that is not a JSON object changes nothing.
    void LoadResumeViaTransferFileInfo(const std::wstring& text);

private:
    std::wstring m_transferId;
    std::wstring m_filePath;
    std::wstring m_fileName;
    std::uint64_t m_fileSize = 0;
    bool m_isFolder = false;
    bool m_created = false;
    std::shared_mutex m_getFileInfoLock;
    bool m_getFileInfo = false;
    std::shared_mutex m_uploadCompletedLock;
    bool m_uploadCompleted = false;
    std::shared_mutex m_downloadCompletedLock;
    bool m_downloadCompleted = false;
    std::shared_mutex m_slicesLock;
    std::map<std::uint64_t, std::shared_ptr<CViaTransferSliceInfo>> m_slices;
};

// One relayed transfer: its files by name and the two activity stamps.
class CViaTransferInfo {
public:
    explicit CViaTransferInfo(const std::wstring& transferId);
    CViaTransferInfo(const CViaTransferInfo&) = delete;
    CViaTransferInfo& operator=(const CViaTransferInfo&) = delete;

    std::wstring GetTransferId() const { return m_transferId; }

    // False when the file record could not be made (name refused, folder
    // or marker not created).
    bool PushViaTransferFileInfo(const std::wstring& filePath, const std::wstring& fileName,
                                 std::uint64_t fileSize, bool isFolder, const std::wstring& resumeInfo);
    bool PushTransferSlice(const std::wstring& filePath, const std::wstring& fileName, std::uint64_t fileSize,
                           std::uint64_t startOffset, std::uint64_t endOffset, bool isFolder,
                           const char* data, std::uint64_t length);
    bool ExistViaTransferFileInfo(const std::wstring& fileName);
    void RemoveViaTransferFileInfo(const std::wstring& fileName);
    std::shared_ptr<CViaTransferFileInfo> GetFile(const std::wstring& fileName);
    int GetViaTransferFileInfoCount();

    void SetPreviousReceiveTime();
    void SetPreviousSendTime();
    // More than 60 whole seconds since the stamp; a clock set back is none.
    bool ReceiveTimeOut();
    bool SendTimeOut();
    void IsUploadCompleted(bool value);
    bool IsUploadCompleted();

    std::wstring GetResumeViaTransferFileInfo(const std::wstring& fileName);

private:
    std::shared_mutex m_receiveTimeLock;
    // Monotonic: they time out the peer, they date nothing.
    CTolvClock::SteadyTime m_previousReceiveTime;
    std::shared_mutex m_sendTimeLock;
    CTolvClock::SteadyTime m_previousSendTime;
    std::wstring m_transferId;
    std::shared_mutex m_uploadCompletedLock;
    bool m_uploadCompleted = false;
    std::shared_mutex m_filesLock;
    std::map<std::wstring, std::shared_ptr<CViaTransferFileInfo>> m_files;
};

class CViaTransferInfoList : public CSingleton<CViaTransferInfoList> {
public:
    CViaTransferInfoList() = default;

    // Clears the registry and lets go of the process's reference; holders of
    // earlier references keep a live, empty registry.
    static void FreeInstance();
    // Drops every transfer record; nothing on disk is touched.
    void Clear();

    void PushViaTransferInfo(const std::wstring& transferId);
    bool PushViaTransferFileInfo(const std::wstring& transferId, const std::wstring& filePath,
                                 const std::wstring& fileName, std::uint64_t fileSize, bool isFolder,
                                 const std::wstring& resumeInfo);
    // False (logged) when the bytes could not be spooled.
    bool PushTransferSlice(const std::wstring& transferId, const std::wstring& filePath,
                           const std::wstring& fileName, std::uint64_t fileSize, std::uint64_t startOffset,
                           std::uint64_t endOffset, bool isFolder, const char* data, std::uint64_t length);

    bool ExistViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName);
    void IsGetFileInfoViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName,
                                          bool value);
    bool IsGetFileInfoViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName);
    void IsUploadCompletedViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName,
                                              bool value);
    bool IsUploadCompletedViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName);
    void IsDownloadCompletedViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName,
                                                bool value);
    bool IsDownloadCompletedViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName);
    void IsUploadCompletedViaTransferInfo(const std::wstring& transferId, bool value);
    bool IsUploadCompletedViaTransferInfo(const std::wstring& transferId);
    void IsUploadCompletedViaTransferSlice(const std::wstring& transferId, const std::wstring& fileName,
                                           std::uint64_t endOffset, bool value);
    bool IsUploadCompletedViaTransferSlice(const std::wstring& transferId, const std::wstring& fileName,
                                           std::uint64_t endOffset);
    void IsDownloadCompletedViaTransferSlice(const std::wstring& transferId, const std::wstring& fileName,
                                             std::uint64_t endOffset, bool value);
    bool IsDownloadCompletedViaTransferSlice(const std::wstring& transferId, const std::wstring& fileName,
                                             std::uint64_t endOffset);
    int GetViaTransferFileInfoCount(const std::wstring& transferId);
    int GetViaTransferSliceCount(const std::wstring& transferId, const std::wstring& fileName);
    std::uint64_t GetReceiveLength(const std::wstring& transferId, const std::wstring& fileName,
                                   std::uint64_t endOffset);
    std::uint64_t GetSendLength(const std::wstring& transferId, const std::wstring& fileName,
                                std::uint64_t endOffset);
    std::uint64_t GetTransferBuffer(const std::wstring& transferId, const std::wstring& fileName,
                                    std::uint64_t endOffset, char* buffer, std::uint64_t capacity);
    // Counts bytes handed out by GetTransferBuffer as not sent again (they
    // did not reach the receiver).
    void UnsendTransferBuffer(const std::wstring& transferId, const std::wstring& fileName,
                              std::uint64_t endOffset, std::uint64_t count);
    void RemoveViaTransferSlice(const std::wstring& transferId, const std::wstring& fileName,
                                std::uint64_t endOffset);
    void RemoveViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName);
    void RemoveViaTransferInfo(const std::wstring& transferId);
    std::shared_ptr<CViaTransferInfo> GetViaTransferInfo(const std::wstring& transferId);
    void SetPreviousReceiveTime(const std::wstring& transferId);
    void SetPreviousSendTime(const std::wstring& transferId);
    bool ReceiveTimeOut(const std::wstring& transferId);
    bool SendTimeOut(const std::wstring& transferId);
    std::wstring GetResumeViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName);

    // Every change of the store (a transfer, file or slice came or went,
    // bytes came, a side completed) counts one; a side that waits for the
    // other takes the count before its look and waits for a change after it.
    std::uint64_t ChangeCount() const;
    // Up to bound; true when the count moved on from seen.
    bool WaitForChange(std::uint64_t seen, std::chrono::milliseconds bound) const;

private:
    // Counts the change once the store's lock, taken after it, is let go.
    class ChangeNotice {
    public:
        explicit ChangeNotice(CViaTransferInfoList& list) : m_list(list) {}
        ~ChangeNotice();
        ChangeNotice(const ChangeNotice&) = delete;
        ChangeNotice& operator=(const ChangeNotice&) = delete;

    private:
        CViaTransferInfoList& m_list;
    };

    std::shared_ptr<CViaTransferInfo> Find(const std::wstring& transferId);
    std::shared_ptr<CViaTransferFileInfo> FindFile(const std::wstring& transferId,
                                                   const std::wstring& fileName);
    std::shared_ptr<CViaTransferSliceInfo> FindSlice(const std::wstring& transferId,
                                                     const std::wstring& fileName, std::uint64_t endOffset);

    std::shared_mutex m_lock;
    std::map<std::wstring, std::shared_ptr<CViaTransferInfo>> m_transfers;
    mutable std::mutex m_changeMutex;
    mutable std::condition_variable m_changed;
    std::uint64_t m_changes = 0; // under m_changeMutex
};
