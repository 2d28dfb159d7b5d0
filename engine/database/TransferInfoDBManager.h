#pragma once

// The transfer-state database: every SQLite file that keeps what a transfer
// needs to survive a restart, a retry or a resume, under the folder
// "transferInfo" of the database folder. Five global stores (base, download
// resume, domain, relay, held name) lie in that folder; seven per-transfer store kinds
// (upload file and slice, relay-send slice, download file and slice, virtual
// file, last folder) lie in the folder named by the transfer id. Each store
// kind has its own lock, held for the whole of each operation (the paged
// slice loads hold it for each page they read, see SliceRowStore.h); no
// operation holds two. A failed statement is written to the error log and
// the operation returns its failure value (false, 0, empty).
//
// The agent and the tray program each run one manager over the same folder;
// the stores' write-ahead log and busy time-out let both use the files at
// once. The agent also runs the cleanup thread, which removes per-transfer
// store files older than 30 days.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/sqlite/SqliteCheckpointer.h"
#include "common/util/Singleton.h"
#include "engine/database/FileRowStore.h"
#include "engine/database/HeldFinalName.h"
#include "engine/database/JoinedWrites.h"
#include "engine/database/SliceRowStore.h"
#include "engine/database/TransferStoreRegistry.h"

class CDownloadFileInfo;
class CFileInfo;
class CFileInfoList;
class CFileSlice;
class CRelayFileList;
class CTransferBaseInfo;
class CTransferFileInfo;
class CTransferInfo;
class SqliteConnection;

class CTransferInfoDBManager : public CSingleton<CTransferInfoDBManager> {
public:
    CTransferInfoDBManager();
    // Stops the cleanup thread and closes every store.
    ~CTransferInfoDBManager();
    CTransferInfoDBManager(const CTransferInfoDBManager&) = delete;
    CTransferInfoDBManager& operator=(const CTransferInfoDBManager&) = delete;

    // ---- Folders and start-up ----
    void SetSqlitePath(const std::string& folder);
    // Opens the four global stores and brings their tables up to date; true
    // when all four are open with their tables.
    bool CreateTable();
    // Starts the cleanup thread once (agent only).
    void RunRemoveTransferInfoDbFilesThread();
    // The thread body: a sweep at once, then one every period seconds,
    // removing per-transfer files older than ageLimit seconds.
    void EntryRemoveTransferInfoDbFiles(std::int64_t ageLimitSeconds, std::int64_t periodSeconds);

    // ---- Stored-value encryption (no store, no lock) ----
    static std::string EncryptText(const std::string& perRecordText, const std::string& value);
    static std::string EncryptText(const std::string& perRecordText, const std::wstring& value);
    static std::string DecryptTextToString(const std::string& perRecordText, const std::string& stored);
    static std::string DecryptTextToString(const std::string& perRecordText, const std::string& stored,
                                           bool& failed);
    static std::wstring DecryptText(const std::string& perRecordText, const std::string& stored);
    static std::wstring DecryptText(const std::string& perRecordText, const std::string& stored,
                                    bool& failed);
    static std::string EncryptArray(const std::string& perRecordText, const unsigned char* bytes,
                                    std::size_t length);
    static void DecryptArray(const std::string& perRecordText, const std::string& stored,
                             unsigned char* buffer, std::size_t length);
    // failed: the stored text did not give exactly length bytes; the buffer
    // is then as it was.
    static void DecryptArray(const std::string& perRecordText, const std::string& stored,
                             unsigned char* buffer, std::size_t length, bool& failed);

    // ---- Statement helpers ----
    static std::string GetConvertString(const std::string& text);
    static std::string GetConvertString(const std::wstring& text);
    // sqlite3_exec row callback for one number: the first cell as a decimal
    // integer (0 for none) into the int that data points at.
    static int callbackInt(void* data, int columnCount, char** values, char** columnNames);
    // Position of the first name "transferInfoType", skipping null names; -1
    // when there is none.
    static int GetTransferInfoTypeIndex(const char* const* names, int count);

    // ---- Base store: request tables ----
    bool CreateTransferInfoTable();
    void AddColumnToTransferInfoTable();
    bool DeleteTransferInfoTable();
    bool DropTransferInfoTable();

    // The base row, and for kinds 1 and 2 the request-table row, in one
    // transaction. False for kinds 0, 3 and 4 (their base row is written).
    bool InsertTransferInfo(const std::shared_ptr<CTransferBaseInfo>& record);
    bool InsertActivateTransferInfo(const std::shared_ptr<CTransferInfo>& record);
    static std::shared_ptr<CTransferBaseInfo> CreateTransferBaseInfo(const char* kindText);

    std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::string& transferId);
    bool SelectActivateTransferInfo(const std::shared_ptr<CTransferBaseInfo>& record);
    bool SelectActivateDownloadTransferInfo(const std::shared_ptr<CTransferBaseInfo>& record);
    std::vector<std::string> GetTransferIdList();
    bool HasTransferId(const std::string& transferId);
    bool RemoveTransferInfo(const std::string& transferId);
    bool InsertSentFileInfoList(const std::string& transferId, bool sent);
    bool IsSentFileInfoList(const std::string& transferId);
    bool IsStopRetry(const std::string& transferId, bool stop);
    bool IsStopRetry(const std::string& transferId);
    bool IsFinishAddDownloadFile(const std::string& transferId, bool finished);
    bool IsFinishAddDownloadFile(const std::string& transferId);

    // ---- Base store: duplicate-file answers ----
    bool InsertDuplicationInfo(const std::string& transferId, bool allCheck, int duplicationType);
    void GetDuplicationInfo(const std::string& transferId, bool& allCheck, int& duplicationType);
    bool RemoveDuplicationInfo(const std::string& transferId);

    // ---- Domain store ----
    bool CreateDomainTable();
    void AddColumnToDomainTable();
    bool InsertDomainInfo(const std::string& domain, const std::string& transferId,
                          const std::wstring& fileInfo, const std::string& resumeId,
                          const std::wstring& userName, bool isUpload);
    bool GetDomainInfo(const std::string& domain, std::string& transferId, std::wstring& fileInfo,
                       const std::string& resumeId, const std::wstring& userName, bool isUpload);
    bool RemoveDomainInfo(const std::string& domain, const std::string& resumeId,
                          const std::wstring& userName, bool isUpload);
    bool DeleteDomainTable();
    bool DropDomainTable();

    // ---- Download-resume store ----
    bool CreateDownloadResumeFileInfoTable();
    bool InsertDownloadResumeFileInfo(const std::string& transferId, const std::string& domain,
                                      const std::shared_ptr<CFileInfo>& file);
    // The key's resume map text; the caller holds the store's lock.
    std::string GetResumeDownloadFileInfo(const std::string& domain, const std::shared_ptr<CFileInfo>& file);
    // The partial file (UTF-8 path) is not to be offered: another download
    // still writes it.
    using PartialPassedOver = std::function<bool(const std::string& partialPath)>;
    // The stored partial download of the file that a download may continue:
    // its partial file is there, no other file of fileList is its own, and
    // passOver (when given) does not leave it out.
    bool GetResumeDownloadFileInfo(const std::string& domain, const std::shared_ptr<CFileInfoList>& fileList,
                                   const std::shared_ptr<CFileInfo>& file, std::string& transferId,
                                   std::string& rowId, const PartialPassedOver& passOver = nullptr);
    bool RemoveDownloadResumeFileInfo(const std::string& transferId);
    bool RemoveDownloadResumeFileInfo(const std::wstring& temporaryFilePath, const std::string& uniqueId);
    // The entries of the partial files, each removed as by the form above
    // with no unique id kept, in one read of the store and one transaction.
    bool RemoveDownloadResumeFileInfos(const std::vector<std::wstring>& temporaryFilePaths);
    // Whether a stored resume map names the partial file as one a later
    // download may continue.
    bool NamesDownloadResumePartial(const std::wstring& partialPath);

    // ---- Held-name store ----
    // Opened by the agent alone: its records are the agent's downloads, and
    // only the agent's start clears what a died run left (the tray shares
    // the folder and may be running then). Unopened, records are dropped.
    bool OpenHeldNameStore();
    // Stores the record under its partial path; a record of a name found
    // taken leaves a record of the same partial file that made it as it is.
    bool RecordHeldName(const HeldFinalName& name);
    bool ForgetHeldName(const std::wstring& partialPath);
    // The records of the partial paths in one transaction.
    bool ForgetHeldNames(const std::vector<std::wstring>& partialPaths);
    std::vector<HeldFinalName> HeldNames();

    // ---- Relay store ----
    bool CreateRelayFileListTable();
    bool InsertRelayFileList(const std::string& transferId, const std::wstring& url,
                             const std::wstring& fileInfo);
    // The notice's row, written or rewritten whole (URL and text encrypted
    // under its transfer id); false for an empty transfer id.
    bool InsertRelayFileList(const std::shared_ptr<CRelayFileList>& notice);
    // Every stored notice with a transfer id; rows that do not open are
    // logged and left out.
    std::list<std::shared_ptr<CRelayFileList>> GetRelayFileList();
    std::shared_ptr<CRelayFileList> GetRelayFileList(const std::string& transferId);
    bool RemoveRelayFileList(const std::string& transferId);
    bool DeleteRelayFileListTable();
    bool DropRelayFileListTable();

    // ---- The requester of a transfer's stores ----
    // Records who asked for the transfer in its open upload (or download)
    // file store, unless the store names a requester already: the first one
    // stays. False when the store is not open or the row cannot be written.
    bool RecordStoreRequester(bool upload, const std::string& transferId, std::int64_t requesterUid);
    // The requester the transfer's upload (or download) file store names,
    // open or not; none without such a store, or when it names none (a store
    // of an earlier version).
    std::optional<std::int64_t> StoredRequester(bool upload, const std::string& transferId);

    // ---- Per-transfer stores: create, look up, close, delete ----
    bool CreateUploadFileInfoTable(const std::string& transferId);
    bool CreateUploadFileSliceTable(const std::string& transferId);
    bool CreateSendRelayFileSliceTable(const std::string& transferId);
    bool CreateDownloadFileInfoTable(const std::string& transferId);
    bool CreateDownloadFileSliceTable(const std::string& transferId);
    bool CreateVirtualFileInfoTable(const std::string& transferId, bool deleteFirst);
    bool CreateLastFolderTable(const std::string& transferId);

    // The registered handle, or null; the caller holds the store's lock.
    SqliteConnection* GetUploadFileInfoDb(const std::string& transferId) const;
    SqliteConnection* GetUploadFileSliceDb(const std::string& transferId) const;
    SqliteConnection* GetSendRelayFileSliceDb(const std::string& transferId) const;
    SqliteConnection* GetDownloadFileInfoDb(const std::string& transferId) const;
    SqliteConnection* GetDownloadFileSliceDb(const std::string& transferId) const;
    SqliteConnection* GetVirtualFileInfoDb(const std::string& transferId) const;
    SqliteConnection* GetLastFolderDb(const std::string& transferId) const;

    void CloseUploadFileInfoTable(const std::string& transferId);
    void CloseUploadFileSliceTable(const std::string& transferId);
    void CloseSendRelayFileSliceTable(const std::string& transferId);
    void CloseDownloadFileInfoTable(const std::string& transferId);
    void CloseDownloadFileSliceTable(const std::string& transferId);
    void CloseVirtualFileInfoTable(const std::string& transferId);
    bool CloseLastFoldeTable(const std::string& transferId);

    void DeleteUploadFileInfoFile(const std::string& transferId);
    void DeleteUploadFileSliceFile(const std::string& transferId);
    void DeleteSendRelayFileSliceTable(const std::string& transferId);
    void DeleteDownloadFileInfoFile(const std::string& transferId);
    void DeleteDownloadFileSliceFile(const std::string& transferId);
    void DeleteVirtualFileInfoFile(const std::string& transferId);
    // True unless the id is no plain folder name.
    bool DeleteLastFolderTable(const std::string& transferId);

    bool DropLastFolderTable(const std::string& transferId);
    bool RemoveSendRelayFileSlice(const std::string& transferId, const std::vector<std::string>& sliceIds);

    // ---- Last-folder store ----
    bool InsertLastFolderInfo(const std::string& transferId, const std::wstring& filePath,
                              const std::wstring& fileName, std::uint64_t fileSize,
                              const std::wstring& monitoringPath, const std::wstring& monitoringUrl);
    bool RemoveLastFolderInfo(const std::string& transferId, const std::wstring& filePath);
    // Closes this manager's handle of the transfer's store and hands the file
    // over to the last-folder watch (defined beside the watch).
    bool CopyLastFolderDb(const std::string& transferId);

    // ---- Virtual-file store ----
    bool InsertVirutalFileInfo(const std::string& transferId, const std::string& uniqueId,
                               const std::string& rowId, const std::string& controlId,
                               const std::wstring& filePath, const std::wstring& fileName,
                               std::uint64_t fileSize, bool isFolder, const std::wstring& yelInfo);
    std::int32_t GetVirutalFileInfoCount(const std::string& transferId);
    std::shared_ptr<CTransferFileInfo> LoadVirtualFileInfo(const std::string& transferId, std::int32_t index);
    // A limit of 0 or less reads every row from the offset on.
    std::vector<std::shared_ptr<CTransferFileInfo>>
    LoadVirtualFileInfo(const std::string& transferId, std::int32_t offset, std::int32_t limit);

    // ---- Upload file store ----
    bool InsertUploadFileInfo(const std::string& transferId, const std::string& insertId,
                              const std::shared_ptr<CFileInfo>& file)
    {
        return m_uploadFileRows.Insert(transferId, insertId, file);
    }
    // The rows of several files in one transaction: all or none.
    bool InsertUploadFileInfos(const std::string& transferId, const std::string& insertId,
                               const std::vector<std::shared_ptr<CFileInfo>>& files)
    {
        return m_uploadFileRows.InsertMany(transferId, insertId, files);
    }
    bool RemoveUploadFileInfo(const std::string& transferId)
    {
        return m_uploadFileRows.RemoveAll(transferId);
    }
    bool InsertUploadFirstTransferCompleted(const std::string& transferId,
                                            const std::shared_ptr<CFileInfo>& file, bool completed)
    {
        return m_uploadFileRows.SetFirstTransferCompleted(transferId, file, completed);
    }
    // The refresh: true only when the file's stored row was found and
    // applied to the record.
    bool LoadUploadFileInfo(const std::string& transferId, const std::shared_ptr<CFileInfo>& file)
    {
        return m_uploadFileRows.Refresh(transferId, file);
    }
    // The file's row, which an earlier run stored, is read as this run's
    // (insertId) from now on.
    bool TakeUploadFileIntoRun(const std::string& transferId, const std::string& insertId,
                               const std::shared_ptr<CFileInfo>& file)
    {
        return m_uploadFileRows.TakeIntoRun(transferId, insertId, file);
    }
    std::shared_ptr<CFileInfo> LoadUploadFileInfo(const std::string& transferId, const std::string& insertId,
                                                  std::int32_t index)
    {
        return m_uploadFileRows.LoadAt(transferId, insertId, index);
    }
    // A limit of 0 or less reads every row from the offset on.
    std::vector<std::shared_ptr<CFileInfo>> LoadUploadFileInfo(const std::string& transferId,
                                                               const std::string& insertId,
                                                               std::int32_t offset, std::int32_t limit)
    {
        return m_uploadFileRows.LoadPage(transferId, insertId, offset, limit);
    }
    std::int32_t GetUploadFileInfoCount(const std::string& transferId, const std::string& insertId)
    {
        return m_uploadFileRows.Count(transferId, insertId);
    }

    // ---- Download file store ----
    // Also removes the file's row under an older key (same transfer and
    // unique id) in the same transaction.
    bool InsertDownloadFileInfo(const std::string& transferId, const std::string& insertId,
                                const std::shared_ptr<CFileInfo>& file)
    {
        return m_downloadFileRows.Insert(transferId, insertId, file);
    }
    // The rows of several files in one transaction: all or none.
    bool InsertDownloadFileInfos(const std::string& transferId, const std::string& insertId,
                                 const std::vector<std::shared_ptr<CFileInfo>>& files)
    {
        return m_downloadFileRows.InsertMany(transferId, insertId, files);
    }
    // Fills the record in place from its own row; false (record unchanged)
    // when there is none or it is damaged.
    bool LoadDownloadFileInfoByTransferId(const std::string& transferId,
                                          const std::shared_ptr<CFileInfo>& file)
    {
        return m_downloadFileRows.Refresh(transferId, file);
    }
    bool TakeDownloadFileIntoRun(const std::string& transferId, const std::string& insertId,
                                 const std::shared_ptr<CFileInfo>& file)
    {
        return m_downloadFileRows.TakeIntoRun(transferId, insertId, file);
    }
    // Takes over an earlier transfer's state of the file (new name, folder,
    // slice sizes, partial file name) through a read-only connection of its
    // own; false when that transfer's file or row is missing.
    bool LoadDownloadFileInfoByRowId(const std::string& earlierTransferId, const std::string& earlierRowId,
                                     const std::shared_ptr<CFileInfo>& file);
    std::shared_ptr<CFileInfo> LoadDownloadFileInfo(const std::string& transferId,
                                                    const std::string& insertId, std::int32_t index)
    {
        return m_downloadFileRows.LoadAt(transferId, insertId, index);
    }
    // A limit of 0 or less reads every row from the offset on.
    std::vector<std::shared_ptr<CFileInfo>> LoadDownloadFileInfo(const std::string& transferId,
                                                                 const std::string& insertId,
                                                                 std::int32_t offset, std::int32_t limit)
    {
        return m_downloadFileRows.LoadPage(transferId, insertId, offset, limit);
    }
    std::int32_t GetDownloadFileInfoCount(const std::string& transferId, const std::string& insertId)
    {
        return m_downloadFileRows.Count(transferId, insertId);
    }
    // The stored file rows of every run of the transfer, upload or download.
    std::vector<std::shared_ptr<CFileInfo>> LoadEveryRunFileInfo(bool upload, const std::string& transferId,
                                                                 std::int32_t offset, std::int32_t limit)
    {
        return (upload ? m_uploadFileRows : m_downloadFileRows).LoadEveryRunPage(transferId, offset, limit);
    }
    std::int32_t GetEveryRunFileInfoCount(bool upload, const std::string& transferId)
    {
        return (upload ? m_uploadFileRows : m_downloadFileRows).CountEveryRun(transferId);
    }
    // The stored rows of every run of an upload, from its store as it is
    // open or, for a transfer not running, through a read-only connection of
    // its own; none when it has no store.
    std::vector<std::shared_ptr<CFileInfo>>
    ReadEveryRunUploadFileInfo(const std::string& transferId, std::int32_t offset, std::int32_t limit);
    bool InsertDownloadFirstTransferCompleted(const std::string& transferId,
                                              const std::shared_ptr<CDownloadFileInfo>& file, bool completed);

    // ---- Upload slice store ----
    // True without writing for a merged slice; a completed slice becomes
    // mergeable once its row is written.
    bool InsertUploadFileSlice(const std::string& transferId, const std::shared_ptr<CFileInfo>& file,
                               const std::shared_ptr<CFileSlice>& slice)
    {
        return m_uploadSliceRows.Insert(transferId, file, slice);
    }
    // The slices of the pairs in one transaction: all or none.
    bool InsertUploadSliceRows(
        const std::string& transferId,
        const std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>& slices)
    {
        return m_uploadSliceRows.InsertMany(transferId, slices);
    }
    bool InsertUploadFileSlices(const std::string& transferId, const std::shared_ptr<CFileInfo>& file)
    {
        return m_uploadSliceRows.InsertAll(transferId, file);
    }
    // Slices the server has taken, with their files: each file's row once
    // and every slice's row, each store in one transaction (the files first).
    bool InsertUploadSliceBatch(
        const std::string& transferId, const std::string& insertId,
        const std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>& slices);
    // Attaches every stored slice of the file to its record and adds their
    // bytes to the file's count.
    bool LoadUploadFileSlice(const std::string& transferId, const std::shared_ptr<CFileInfo>& file)
    {
        return m_uploadSliceRows.LoadAll(transferId, file);
    }
    std::shared_ptr<CFileSlice> LoadUploadFileSlice(const std::string& transferId,
                                                    const std::shared_ptr<CFileInfo>& file,
                                                    std::uint64_t startOffset)
    {
        return m_uploadSliceRows.LoadAt(transferId, file, startOffset);
    }
    bool RemoveUploadFileSlice(const std::string& transferId)
    {
        return m_uploadSliceRows.RemoveAll(transferId);
    }
    bool RemoveUploadFileSlice(const std::string& transferId, const std::shared_ptr<CFileInfo>& file);
    // Whether the transfer's upload slice store holds any row (true when
    // that cannot be told).
    bool HoldsUploadSliceRows(const std::string& transferId)
    {
        return m_uploadSliceRows.HoldsRows(transferId);
    }
    // The slice rows of several files in one transaction: all or none.
    bool RemoveUploadFileSlices(const std::string& transferId,
                                const std::vector<std::shared_ptr<CFileInfo>>& files);

    // ---- Send-relay slice queue ----
    bool InsertSendRelayFileSlice(const std::string& transferId, const std::shared_ptr<CFileInfo>& file,
                                  const std::shared_ptr<CFileSlice>& slice,
                                  const std::wstring& integrityType);
    bool InsertSendRelayFileSlice(const std::string& transferId, const std::string& fileId,
                                  const std::wstring& fileName, std::uint64_t fileSize, bool isFolder,
                                  bool isVirtualFile);
    // The ids of every queued row; the list text (compact JSON) goes to
    // sendRelayFileSliceList when there was a row, else it is left as it is.
    std::vector<std::string> GetSendRelayFileSlice(const std::string& transferId,
                                                   std::string& sendRelayFileSliceList);
    std::int32_t GetSendRelayFileSliceCount(const std::string& transferId);
    // False when the store is not open or its count cannot be read.
    bool ReadSendRelayFileSliceCount(const std::string& transferId, std::int32_t& count);

    // ---- Download slice store ----
    bool InsertDownloadFileSlice(const std::string& transferId, const std::shared_ptr<CFileInfo>& file,
                                 const std::shared_ptr<CFileSlice>& slice)
    {
        return m_downloadSliceRows.Insert(transferId, file, slice);
    }
    // Written slices with their files: each file's row once and every
    // slice's row, each store in one transaction (the files first).
    bool InsertDownloadSliceBatch(
        const std::string& transferId, const std::string& insertId,
        const std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>& slices);
    bool InsertDownloadFileSlices(const std::string& transferId, const std::shared_ptr<CFileInfo>& file)
    {
        return m_downloadSliceRows.InsertAll(transferId, file);
    }
    bool LoadDownloadFileSlice(const std::string& transferId, const std::shared_ptr<CFileInfo>& file)
    {
        return m_downloadSliceRows.LoadAll(transferId, file);
    }
    std::shared_ptr<CFileSlice> LoadDownloadFileSlice(const std::string& transferId,
                                                      const std::shared_ptr<CFileInfo>& file,
                                                      std::uint64_t startOffset)
    {
        return m_downloadSliceRows.LoadAt(transferId, file, startOffset);
    }
    // From an earlier transfer's file, read-only; the IVs open with the
    // unique id of the row that holds them.
    std::shared_ptr<CFileSlice> LoadDownloadFileSlice(const std::string& earlierTransferId,
                                                      const std::string& earlierRowId,
                                                      const std::shared_ptr<CFileInfo>& file,
                                                      std::uint64_t startOffset);
    bool LoadDownloadFileSliceByRowId(const std::string& earlierTransferId, const std::string& earlierRowId,
                                      const std::shared_ptr<CFileInfo>& file);
    // The bytes the transfer's stored slices of the partial file hold: what
    // a download going on from that file keeps. None when the transfer has
    // no slice store.
    std::optional<std::uint64_t> StoredPartialBytes(const std::string& transferId,
                                                    const std::wstring& partialPath);
    bool RemoveDownloadFileSlice(const std::string& transferId, const std::shared_ptr<CFileInfo>& file);
    bool RemoveDownloadFileSlice(const std::string& transferId, const std::string& uniqueId)
    {
        return m_downloadSliceRows.RemoveFile(transferId, uniqueId);
    }

private:
    std::string TransferStateFolder() const;
    // A read-only connection to a store file of an earlier transfer, for one
    // call. Null, with nothing opened or made, when the id is no plain
    // folder name (logged) or the file is missing or does not open.
    std::unique_ptr<SqliteConnection> OpenEarlierTransferStore(const std::string& earlierTransferId,
                                                               const char* fileName) const;
    // Opens a global store's file into handle unless it is open (the folder
    // made when missing); whether the store is open. The caller holds the
    // store's lock.
    bool OpenGlobalStore(std::unique_ptr<SqliteConnection>& handle, const char* fileName);
    // Whether any registry of this manager has the transfer's store open.
    bool IsTransferOpen(const std::string& transferId) const;
    // One step of the download-resume lookup; writes only when allowed to.
    bool ChooseResumeEntry(const std::string& domain, const std::shared_ptr<CFileInfoList>& fileList,
                           const std::shared_ptr<CFileInfo>& file, std::string& transferId,
                           std::string& rowId, const PartialPassedOver& passOver, bool mayWrite,
                           bool& needsWrite);

    std::string m_sqlitePath;
    // Before every store: it outlives them.
    SqliteCheckpointer m_checkpointer;

    std::mutex m_baseMutex;
    std::shared_mutex m_downloadResumeMutex;
    std::mutex m_domainMutex;
    std::mutex m_relayMutex;
    std::mutex m_heldNameMutex;
    std::unique_ptr<SqliteConnection> m_baseDb;
    std::unique_ptr<SqliteConnection> m_downloadResumeDb;
    std::unique_ptr<SqliteConnection> m_domainDb;
    std::unique_ptr<SqliteConnection> m_relayDb;
    std::unique_ptr<SqliteConnection> m_heldNameDb;
    // The per-file writes of the resume and held-name stores, joined.
    void RunResumeWrites(const std::vector<CJoinedWrites::Pending*>& batch);
    void RunHeldNameWrites(const std::vector<CJoinedWrites::Pending*>& batch);
    CJoinedWrites m_resumeWrites{
        [this](const std::vector<CJoinedWrites::Pending*>& batch) { RunResumeWrites(batch); }};
    CJoinedWrites m_heldNameWrites{
        [this](const std::vector<CJoinedWrites::Pending*>& batch) { RunHeldNameWrites(batch); }};

    TransferStoreRegistry m_uploadFiles;
    TransferStoreRegistry m_uploadSlices;
    TransferStoreRegistry m_sendRelaySlices;
    TransferStoreRegistry m_downloadFiles;
    TransferStoreRegistry m_downloadSlices;
    TransferStoreRegistry m_virtualFiles;
    TransferStoreRegistry m_lastFolders;
    // The operations of the upload and download file and slice stores, on
    // the registries above.
    FileRowStore m_uploadFileRows;
    FileRowStore m_downloadFileRows;
    SliceRowStore m_uploadSliceRows;
    SliceRowStore m_downloadSliceRows;
    // Lets go of the stores the registries above deleted.
    RemovedStoreCloser m_storeCloser;

    std::atomic<bool> m_stop{false};
    std::unique_ptr<std::thread> m_cleanupThread;
    std::mutex m_waitMutex;
    std::condition_variable_any m_wakeUp;
};
