#pragma once

// A file announced to a running transfer: what the engine's file-info
// producer needs to build its file records. Plain values without locks: the
// job fills a record completely before it pushes it, and only the producer
// reads it afterwards.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "common/crypto/AesSizes.h"
#include "common/json/JsonValue.h"
#include "common/settings/TransferMode.h"
#include "engine/filemodel/ExcludeFileCallback.h"

class CTransferManagerBaseThread;

class CAdditionFileInfo {
public:
    using StringMap = std::map<std::wstring, std::wstring>;

    CAdditionFileInfo() = default;
    CAdditionFileInfo(const std::wstring& transferURL, const std::wstring& filePath, eTransferMode mode,
                      bool sliceTransfer);
    virtual ~CAdditionFileInfo() = default;

    void SetAdditionFileInfo(const std::wstring& transferURL, const std::wstring& filePath);
    std::wstring GetTransferURL() const { return m_transferURL; }
    std::wstring GetFilePath() const { return m_filePath; }
    eTransferMode GetTransferMode() const { return m_mode; }
    bool IsSliceTransfer() const { return m_sliceTransfer; }
    void IsSliceTransfer(bool value) { m_sliceTransfer = value; }
    std::wstring GetBasePath() const { return m_basePath; }
    void SetBasePath(const std::wstring& value) { m_basePath = value; }
    std::wstring GetRootFolderName() const { return m_rootFolderName; }
    void SetRootFolderName(const std::wstring& value) { m_rootFolderName = value; }
    std::string GetRowID() const { return m_rowId; }
    std::string GetControlId() const { return m_controlId; }

    // Copy 16 and 32 bytes from the address; null leaves the value as it is.
    void SetEncryptIV(const unsigned char* iv);
    void SetEncryptKey(const unsigned char* key);
    const unsigned char* GetEncryptIV() const { return m_encryptIV.data(); }
    const unsigned char* GetEncryptKey() const { return m_encryptKey.data(); }

    // Members of a JSON object are added (name and value as text); anything
    // else changes nothing.
    void SetPostData(const WValue& json);
    void SetYelInfo(const WValue& json);
    StringMap GetPostData() const { return m_postData; }
    StringMap GetYelInfo() const { return m_yelInfo; }

    // The end-of-announcements marker, not a file.
    bool IsTerminate() const { return m_terminate; }
    void IsTerminate(bool value) { m_terminate = value; }

    void SetExcludeFileCallback(ExcludeFileCallback callback) { m_excludeFileCallback = std::move(callback); }
    // False (not excluded) when no callback is set.
    bool CallExcludeFile(const std::wstring& url, const std::wstring& filePath, const std::wstring& fileName,
                         const std::wstring& folderName, std::uint64_t fileSize,
                         std::int64_t modificationTime, bool folder, std::wstring& integrity) const;

protected:
    CAdditionFileInfo(const std::wstring& transferURL, const std::wstring& filePath, eTransferMode mode,
                      bool sliceTransfer, const std::string& rowId, const std::string& controlId);

private:
    std::wstring m_transferURL;
    std::wstring m_filePath;
    eTransferMode m_mode = TRANSFER_MODE_PLAIN;
    bool m_sliceTransfer = false;
    std::wstring m_basePath;
    std::wstring m_rootFolderName;
    std::string m_rowId;
    std::string m_controlId;
    std::array<unsigned char, AES_IV_LENGTH> m_encryptIV{};
    std::array<unsigned char, AES_KEY_LENGTH> m_encryptKey{};
    StringMap m_postData;
    StringMap m_yelInfo;
    bool m_terminate = false;
    ExcludeFileCallback m_excludeFileCallback;
};

// A local file or folder to upload.
class CAdditionUploadFileInfo : public CAdditionFileInfo {
public:
    CAdditionUploadFileInfo() = default;
    CAdditionUploadFileInfo(const std::wstring& transferURL, const std::wstring& filePath, eTransferMode mode,
                            bool createParentFolder, bool sliceTransfer, const std::string& rowId,
                            const std::string& controlId);
    ~CAdditionUploadFileInfo() override = default;

    bool GetCreateParentFolder() const { return m_createParentFolder; }
    void SetCreateParentFolder(bool value) { m_createParentFolder = value; }
    bool IsCheckAnotherProcess() const { return m_checkAnotherProcess; }
    void IsCheckAnotherProcess(bool value) { m_checkAnotherProcess = value; }
    std::set<std::string> GetCompressExtension() const { return m_compressExtension; }
    void SetCompressExtension(const std::set<std::string>& value) { m_compressExtension = value; }

private:
    bool m_createParentFolder = false;
    bool m_checkAnotherProcess = false;
    std::set<std::string> m_compressExtension;
};

// A remote file to download; the file path is the local folder it goes to.
class CAdditionDownloadFileInfo : public CAdditionFileInfo {
public:
    CAdditionDownloadFileInfo(const std::wstring& transferURL, const std::wstring& filePath,
                              const std::wstring& fileName, std::uint64_t fileSize, eTransferMode mode,
                              bool sliceTransfer, const std::string& rowId, const std::string& controlId);
    ~CAdditionDownloadFileInfo() override = default;

    std::wstring GetFileName() const { return m_fileName; }
    std::uint64_t GetFileSize() const { return m_fileSize; }
    bool IsFolder() const { return m_folder; }
    void IsFolder(bool value) { m_folder = value; }
    bool IsTempSize() const { return m_tempSize; }
    void IsTempSize(bool value) { m_tempSize = value; }
    bool IsVirtual() const { return m_virtual; }
    void IsVirtual(bool value) { m_virtual = value; }
    bool IsExecute() const { return m_execute; }
    void IsExecute(bool value) { m_execute = value; }
    std::wstring GetServerHost() const { return m_serverHost; }
    void SetServerHost(const std::wstring& value) { m_serverHost = value; }
    std::wstring GetServerId() const { return m_serverId; }
    void SetServerId(const std::wstring& value) { m_serverId = value; }
    std::wstring GetServerGroupId() const { return m_serverGroupId; }
    void SetServerGroupId(const std::wstring& value) { m_serverGroupId = value; }
    std::wstring GetServerLatitude() const { return m_serverLatitude; }
    void SetServerLatitude(const std::wstring& value) { m_serverLatitude = value; }
    std::wstring GetServerLongitude() const { return m_serverLongitude; }
    void SetServerLongitude(const std::wstring& value) { m_serverLongitude = value; }

    // An item that stands for entries its owner lists itself, a batch at a
    // time, while the transfer runs: the producer calls it with the job,
    // and takes it again, once the batch's files had room, while it answers
    // that entries are left.
    using ListNext = std::function<bool(CTransferManagerBaseThread& job)>;
    void SetListNext(ListNext listNext) { m_listNext = std::move(listNext); }
    bool ListsItself() const { return static_cast<bool>(m_listNext); }
    bool ListNextBatch(CTransferManagerBaseThread& job) const { return m_listNext(job); }

private:
    ListNext m_listNext;
    std::wstring m_fileName;
    std::uint64_t m_fileSize = 0;
    bool m_folder = false;
    bool m_tempSize = false;
    bool m_virtual = false;
    bool m_execute = false;
    std::wstring m_serverHost;
    std::wstring m_serverId;
    std::wstring m_serverGroupId;
    std::wstring m_serverLatitude;
    std::wstring m_serverLongitude;
};

// A download from the customer's document-management server.
class CAdditionKeldaECMDownloadFileInfo : public CAdditionDownloadFileInfo {
public:
    CAdditionKeldaECMDownloadFileInfo(const std::wstring& transferURL, const std::wstring& pageUrl,
                                      const std::wstring& user, const std::wstring& filePath,
                                      const std::wstring& fileName, std::uint64_t fileSize, bool origin,
                                      eTransferMode mode, bool sliceTransfer, const std::string& rowId,
                                      const std::string& controlId);
    ~CAdditionKeldaECMDownloadFileInfo() override = default;

    std::wstring GetPageUrl() const { return m_pageUrl; }
    void SetPageUrl(const std::wstring& value) { m_pageUrl = value; }
    std::wstring GetUser() const { return m_user; }
    void SetUser(const std::wstring& value) { m_user = value; }
    bool IsOrigin() const { return m_origin; }
    void IsOrigin(bool value) { m_origin = value; }

private:
    std::wstring m_pageUrl;
    std::wstring m_user;
    bool m_origin = false;
};
