#pragma once

// The file list of one transfer: its file records by unique id and in the
// order they were added, the count and size limits with their error flags,
// the exclusion and load callbacks and a few per-transfer values. Filled by
// the job, then shared with the engine's threads, which may still add files
// while the transfer runs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json/JsonValue.h"
#include "common/settings/TransferMode.h"
#include "common/util/RecordIdSource.h"
#include "engine/filemodel/ExcludeFileCallback.h"
#include "engine/filemodel/FileInfo.h"
#include "engine/filemodel/FileOrder.h"
#include "engine/filemodel/FileSlice.h"

class CUploadFileInfo;

// What a later run of a job counts for the finished files whose records the
// list let go of: the files, the bytes they add to the job's total and the
// bytes credited as done.
struct ReleasedFiles {
    std::int32_t count = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t creditedBytes = 0;

    ReleasedFiles& operator+=(const ReleasedFiles& other)
    {
        count += other.count;
        totalBytes += other.totalBytes;
        creditedBytes += other.creditedBytes;
        return *this;
    }
};

// The values of one upload listing call that all its paths share.
struct UploadListShared {
    eTransferMode mode = TRANSFER_MODE_PLAIN;
    std::wstring url;
    std::wstring viaUrl;
    bool parentAsRoot = false;
    bool compress = false;
    bool remove = false;
    // As for InsertUploadFileInfo; they outlive the call.
    const unsigned char* key = nullptr;
    const unsigned char* iv = nullptr;
    std::wstring rootFolderName;
};

// One path of such a call: the values of the full InsertUploadFileInfo form
// that may differ from path to path.
struct UploadListEntry {
    std::wstring localPath;
    std::uint64_t fileSize = 0;
    bool readFileSize = true;
    std::wstring newFileName;
    // Null for none; the values outlive the call.
    const WValue* postData = nullptr;
    const WValue* yelInfo = nullptr;
    bool sliceTransfer = false;
    std::wstring rootPath;
    std::string rowId;
    std::string controlId;
};

class CFileInfoList {
public:
    using LoadFromFileCallback = std::function<bool(std::shared_ptr<CFileInfo>)>;

    CFileInfoList() = default;
    CFileInfoList(const CFileInfoList&) = delete;
    CFileInfoList& operator=(const CFileInfoList&) = delete;
    ~CFileInfoList() = default;

    // Record class of a transfer mode; key (32 bytes) and IV (16 bytes) are
    // read only in mode 1 and may be null otherwise.
    static std::shared_ptr<CFileInfo> CreateUploadFileInfo(eTransferMode mode, const unsigned char* key,
                                                           const unsigned char* iv);
    // The same record as its upload class, which every upload mode's class derives from.
    static std::shared_ptr<CUploadFileInfo> CreateUploadRecord(eTransferMode mode, const unsigned char* key,
                                                               const unsigned char* iv);
    static std::shared_ptr<CFileInfo> CreateDownloadFileInfo(eTransferMode mode, const unsigned char* key,
                                                             const unsigned char* iv);

    // ---- adding and removing ----
    // Limit test (count before size), load callback, duplicate test, then adds.
    bool InsertFileInfo(std::shared_ptr<CFileInfo> fileInfo);
    // A record rebuilt from stored rows: no limits, no callback, no counting.
    void InsertFileInfoFromDb(std::shared_ptr<CFileInfo> fileInfo);
    void InsertFileInfoOrder(const std::string& uniqueId);
    // Room for this many more records, for a caller about to add many: the
    // lookup table is then not rebuilt while they go in. Changes nothing else.
    void ReserveFileInfos(std::size_t count);
    void EraseFileInfo(std::int32_t position);
    void EraseFileInfo(const std::string& uniqueId);
    // The same for the id of each record, under one hold of the locks: a
    // worker letting go of many records does not queue behind each reader
    // once per record. The ids are read in place, not copied. finished[i],
    // where given, goes into the released tally if records[i] was still here.
    void EraseFileInfos(const std::vector<const CFileInfo*>& records,
                        const std::vector<ReleasedFiles>& finished = {});
    // Empties the containers and the released tally; counters, flags,
    // limits and callbacks stay.
    void Clear();
    void InsertFileSlice(const std::string& uniqueId, std::shared_ptr<CFileSlice> slice);

    // ---- lookups ----
    std::shared_ptr<CFileInfo> GetFileInfo(const std::string& uniqueId) const;
    // The records of the ids in their order (empty where none), under one
    // hold of the lock.
    std::vector<std::shared_ptr<CFileInfo>> GetFileInfos(const std::vector<std::string>& uniqueIds) const;
    std::vector<std::shared_ptr<CFileInfo>> GetFileInfos(const std::deque<std::string>& uniqueIds) const;
    // The same for count ids from first on.
    std::vector<std::shared_ptr<CFileInfo>> GetFileInfos(const std::deque<std::string>& uniqueIds,
                                                         std::size_t first, std::size_t count) const;
    bool HasUniqueId(const std::string& uniqueId) const;
    std::shared_ptr<CFileInfo> GetFileInfo(std::int32_t position) const;
    std::vector<std::shared_ptr<CFileInfo>> GetFileInfo(std::int32_t start, std::int32_t count) const;
    std::int32_t FileInfoListCount() const;
    // The records held plus those let go of once written: the job's files.
    std::int32_t JobFileCount() const;
    // The same for the order: the ids in it plus the records let go of.
    std::int32_t JobOrderSize() const;
    ReleasedFiles GetReleasedFiles() const;
    std::int32_t GetFileInfoOrderSize() const;
    std::deque<std::string> GetFileInfoOrder() const;
    std::string GetUniqueIdFromFileInfoOrder(std::int32_t position) const;
    bool HasFileInfoOrder(const std::string& uniqueId) const;
    // The slots of the order looked at so far (CFileOrder::SlotsVisited).
    std::uint64_t GetOrderSlotsVisited() const;

    // ---- callbacks ----
    void SetExcludeFileCallback(ExcludeFileCallback callback) { m_excludeFileCallback = std::move(callback); }
    bool CallExcludeFile(const std::wstring& url, const std::wstring& filePath, const std::wstring& fileName,
                         const std::wstring& folderName, std::uint64_t fileSize,
                         std::int64_t modificationTime, bool folder, std::wstring& integrity) const;
    void SetLoadFromFileCallback(LoadFromFileCallback callback)
    {
        m_loadFromFileCallback = std::move(callback);
    }
    bool CallLoadFromFile(std::shared_ptr<CFileInfo> fileInfo) const;

    // ---- building from local paths ----
    // Full form; the shorter forms below fill in the rest. A file becomes one
    // record, a folder is walked, an empty folder becomes a folder record.
    void InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                              const std::wstring& localPath, std::uint64_t fileSize, bool readFileSize,
                              const std::wstring& newFileName, const WValue& postData, const WValue& yelInfo,
                              bool parentAsRoot, bool compress, bool sliceTransfer, bool remove,
                              const unsigned char* key, const unsigned char* iv, const std::wstring& rootPath,
                              const std::wstring& rootFolderName, const std::string& rowId,
                              const std::string& controlId);
    void InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                              const std::wstring& localPath, const std::wstring& newFileName,
                              bool parentAsRoot, bool sliceTransfer, bool remove, const unsigned char* key,
                              const unsigned char* iv, const std::wstring& rootPath,
                              const std::wstring& rootFolderName, const std::string& rowId,
                              const std::string& controlId);
    void InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                              const std::wstring& localPath, const std::wstring& newFileName,
                              bool parentAsRoot, bool compress, bool sliceTransfer, bool remove,
                              const unsigned char* key, const unsigned char* iv, const std::wstring& rootPath,
                              const std::wstring& rootFolderName, const std::string& rowId,
                              const std::string& controlId);
    void InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                              const std::wstring& localPath, const std::wstring& newFileName,
                              const WValue& postData, bool parentAsRoot, bool sliceTransfer, bool remove,
                              const unsigned char* key, const unsigned char* iv, const std::wstring& rootPath,
                              const std::wstring& rootFolderName, const std::string& rowId,
                              const std::string& controlId);
    void InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                              const std::wstring& localPath, std::uint64_t fileSize,
                              const std::wstring& newFileName, const WValue& postData, bool parentAsRoot,
                              bool sliceTransfer, bool remove, const unsigned char* key,
                              const unsigned char* iv, const std::wstring& rootPath,
                              const std::wstring& rootFolderName, const std::string& rowId,
                              const std::string& controlId);
    void InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                              const std::wstring& localPath, const std::wstring& newFileName,
                              const WValue& postData, const WValue& yelInfo, bool parentAsRoot,
                              bool sliceTransfer, bool remove, const unsigned char* key,
                              const unsigned char* iv, const std::wstring& rootPath,
                              const std::wstring& rootFolderName, const std::string& rowId,
                              const std::string& controlId);
    void InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                              const std::wstring& localPath, const std::wstring& newFileName,
                              const WValue& postData, const WValue& yelInfo, bool parentAsRoot, bool compress,
                              bool sliceTransfer, bool remove, const unsigned char* key,
                              const unsigned char* iv, const std::wstring& rootPath,
                              const std::wstring& rootFolderName, const std::string& rowId,
                              const std::string& controlId);
    void InsertUploadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                              const std::wstring& localPath, std::uint64_t fileSize, bool readFileSize,
                              const std::wstring& newFileName, const WValue& postData, const WValue& yelInfo,
                              bool parentAsRoot, bool sliceTransfer, bool remove, const unsigned char* key,
                              const unsigned char* iv, const std::wstring& rootPath,
                              const std::wstring& rootFolderName, const std::string& rowId,
                              const std::string& controlId);
    // The same as the full form called for each entry in order, with stop()
    // asked before each entry (true ends the listing), for a caller naming
    // many paths at once: the status queries and the readability probes run
    // on a few threads. What is listed, in what order, and every call of the
    // exclusion and load callbacks (on the calling thread, in the entries'
    // order, the exclusion before any open of the file) are those of the
    // calls one by one; the exclusion of a later file may come before the
    // insert of an earlier one only while the limits have room for both.
    void InsertUploadFileInfos(const UploadListShared& shared, const std::vector<UploadListEntry>& entries,
                               const std::function<bool()>& stop);
    // One record for data without a local file; its name and path are a new UUID.
    void InsertVirtualUploadFileInfo(eTransferMode mode, const std::wstring& url, std::uint64_t fileSize,
                                     const unsigned char* key, const unsigned char* iv);

    // ---- building from a server's file list ----
    // Full form. False when the entry was not added: left out by the
    // exclusion callback, refused for a name or folder that would leave the
    // download folder, or refused by a limit or as a duplicate.
    bool InsertDownloadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                                const std::wstring& nasFilePath, const std::wstring& fileName,
                                std::uint64_t fileSize, const std::string& uniqueId, bool tempFileSize,
                                const std::wstring& downloadPath, const std::wstring& folderName, bool folder,
                                const WValue& postData, const WValue& yelInfo, const std::string& rowId,
                                const std::string& controlId, bool compress, bool sliceTransfer,
                                const unsigned char* key, const unsigned char* iv, bool execute,
                                const std::wstring& serverHost, const std::wstring& serverId,
                                const std::wstring& serverGroupId, const std::wstring& serverLatitude,
                                const std::wstring& serverLongitude, bool retryTransfer);
    // Without the NAS path.
    bool InsertDownloadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                                const std::wstring& fileName, std::uint64_t fileSize,
                                const std::string& uniqueId, bool tempFileSize,
                                const std::wstring& downloadPath, const std::wstring& folderName, bool folder,
                                const WValue& postData, const WValue& yelInfo, const std::string& rowId,
                                const std::string& controlId, bool compress, bool sliceTransfer,
                                const unsigned char* key, const unsigned char* iv, bool execute,
                                const std::wstring& serverHost, const std::wstring& serverId,
                                const std::wstring& serverGroupId, const std::wstring& serverLatitude,
                                const std::wstring& serverLongitude, bool retryTransfer);
    // With yel information only (no NAS path, no post data).
    bool InsertDownloadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                                const std::wstring& fileName, std::uint64_t fileSize,
                                const std::string& uniqueId, bool tempFileSize,
                                const std::wstring& downloadPath, const std::wstring& folderName, bool folder,
                                const WValue& yelInfo, const std::string& rowId, const std::string& controlId,
                                bool compress, bool sliceTransfer, const unsigned char* key,
                                const unsigned char* iv, bool execute, const std::wstring& serverHost,
                                const std::wstring& serverId, const std::wstring& serverGroupId,
                                const std::wstring& serverLatitude, const std::wstring& serverLongitude,
                                bool retryTransfer);
    // Plain: a new unique id, no JSON values, not a retry.
    bool InsertDownloadFileInfo(eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl,
                                const std::wstring& fileName, std::uint64_t fileSize, bool tempFileSize,
                                const std::wstring& downloadPath, const std::wstring& folderName, bool folder,
                                const std::string& rowId, const std::string& controlId, bool compress,
                                bool sliceTransfer, const unsigned char* key, const unsigned char* iv,
                                bool execute, const std::wstring& serverHost, const std::wstring& serverId,
                                const std::wstring& serverGroupId, const std::wstring& serverLatitude,
                                const std::wstring& serverLongitude);

    // ---- per-transfer values ----
    bool IsFinishAdditionFile() const;
    void IsFinishAdditionFile(bool value);
    bool UseDb() const { return m_useDb.load(); }
    void UseDb(bool value) { m_useDb.store(value); }
    std::uint64_t GetTotalFileSize() const { return m_totalFileSize.load(); }
    void SetTotalFileSize(std::uint64_t value) { m_totalFileSize.store(value); }
    void IncTotalFileSize(std::uint64_t value) { m_totalFileSize.fetch_add(value); }
    // Written by the owner before the list is shared.
    std::wstring GetDownloadPath() const { return m_downloadPath; }
    void SetDownloadPath(const std::wstring& value) { m_downloadPath = value; }
    std::uint64_t GetMaxFileCount() const { return m_maxFileCount.load(); }
    void SetMaxFileCount(std::uint64_t value) { m_maxFileCount.store(value); }
    std::uint64_t GetMaxTotalFileSize() const { return m_maxTotalFileSize.load(); }
    void SetMaxTotalFileSize(std::uint64_t value) { m_maxTotalFileSize.store(value); }
    bool IsMaxFileError() const { return m_maxFileError.load(); }
    bool IsMaxFileCountError() const { return m_maxFileCountError.load(); }
    bool IsMaxTotalFileSizeError() const { return m_maxTotalFileSizeError.load(); }
    // True when count more records of size bytes in all would pass both
    // limits now.
    bool HasRoomFor(std::uint64_t count, std::uint64_t size) const;

    // A new record's unique id.
    std::string NewRecordId() { return m_recordIds.Next(); }

private:
    using SharedLock = std::shared_lock<std::shared_mutex>;
    using UniqueLock = std::unique_lock<std::shared_mutex>;

    template <typename Iterator>
    std::vector<std::shared_ptr<CFileInfo>> FindFileInfos(Iterator begin, Iterator end) const;
    // Takes the id's record out of the map and the order; both locks held.
    std::shared_ptr<CFileInfo> TakeFileInfoLocked(const std::string& uniqueId);

    // Lock order: map lock, then order lock.
    mutable std::shared_mutex m_mapMutex;
    mutable std::shared_mutex m_orderMutex;
    mutable std::shared_mutex m_additionMutex;
    // Found by id only (the order is m_fileInfoOrder's): hashed, as every
    // record of a job of many files is looked up several times.
    std::unordered_map<std::string, std::shared_ptr<CFileInfo>> m_fileInfos;
    CFileOrder m_fileInfoOrder;
    // Under the map lock.
    ReleasedFiles m_released;
    bool m_finishAdditionFile = false;

    CRecordIdSource m_recordIds;
    ExcludeFileCallback m_excludeFileCallback;
    LoadFromFileCallback m_loadFromFileCallback;

    // Values without a list lock; atomics because engine threads read them
    // while new files are still being added.
    std::atomic<bool> m_useDb{true};
    std::atomic<std::uint64_t> m_totalFileSize{0};
    std::wstring m_downloadPath;
    std::atomic<std::uint64_t> m_maxFileCount{0};
    std::atomic<std::uint64_t> m_maxTotalFileSize{0};
    std::atomic<bool> m_maxFileError{false};
    std::atomic<bool> m_maxFileCountError{false};
    std::atomic<bool> m_maxTotalFileSizeError{false};
    // Under both list locks; only ever grow.
    std::uint64_t m_acceptedCount = 0;
    std::uint64_t m_acceptedSize = 0;
};
