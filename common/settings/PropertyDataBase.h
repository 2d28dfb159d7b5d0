#pragma once

#include "common/crypto/AesSizes.h"
#include "common/json/JsonValue.h"
#include "common/settings/DuplicationFile.h"
#include "common/settings/KeldaECMUploadInfo.h"
#include "common/settings/SpeedCheckData.h"
#include "common/settings/TransferMode.h"
#include "common/system/LocalUser.h"
#include "common/util/Clock.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

// Every setting of one transfer. Filled in a fixed order (built-in defaults,
// the agent's settings file, then the request through the setters) while it is
// still private to its job; afterwards the job, the engine manager and the
// worker threads share it read-only. The only writes after that point are the
// per-session rate (atomic), the metadata key and IV and the monitoring extra
// data, which are set before the threads that read them start.
//
// Getters return copies, except the key and IV getters, which return pointers
// into the object. Narrow texts hold UTF-8.
class CPropertyDataBase {
public:
    using WideMap = std::map<std::wstring, std::wstring>;
    using NarrowMap = std::map<std::string, std::string>;

    CPropertyDataBase();
    // Not virtual: the object is always destroyed through its own type.
    ~CPropertyDataBase() = default;
    CPropertyDataBase(const CPropertyDataBase&) = delete;
    CPropertyDataBase& operator=(const CPropertyDataBase&) = delete;

    // ---- JSON form and settings file ----
    // logForm false: the storage form (the settings file); true: the form
    // written into the transfer log. Neither carries the cookie, the session
    // id, the proxy password or any key material.
    virtual void MakeJsonFromPropertyData(WDocument& document, bool logForm);
    virtual bool LoadFromJson(const WValue& value);
    void SaveToFile(const std::wstring& path);
    bool LoadFromFile(const std::string& path);

    // ---- HTTP identity ----
    std::wstring GetProduct() const { return m_product; }
    void SetProduct(const std::wstring& value) { m_product = value; }
    std::string GetTransferName() const { return m_transferName; }
    void SetTransferName(const std::string& value) { m_transferName = value; }
    std::string GetCharset() const { return m_charset; }
    void SetCharset(const std::string& value) { m_charset = value; }
    std::string GetUserAgent() const { return m_userAgent; }
    void SetUserAgent(const std::string& value) { m_userAgent = value; }
    std::string GetCookie() const { return m_cookie; }
    void SetCookie(const std::string& value) { m_cookie = value; }
    std::string GetJSessionId() const { return m_jSessionId; }
    void SetJSessionId(const std::string& value) { m_jSessionId = value; }
    std::string GetBrowserInfo() const { return m_browserInfo; }
    void SetBrowserInfo(const std::string& value) { m_browserInfo = value; }
    std::string GetOrigin() const { return m_origin; }
    void SetOrigin(const std::string& value) { m_origin = value; }
    std::string GetReferer() const { return m_referer; }
    void SetReferer(const std::string& value) { m_referer = value; }
    std::string GetDownloadType() const { return m_downloadType; }
    void SetDownloadType(const std::string& value) { m_downloadType = value; }

    // ---- slices, sessions and rate ----
    std::int64_t GetTransferBufferSize() const { return m_transferBufferSize; }
    void SetTransferBuffreSize(std::int64_t value) { m_transferBufferSize = value; }
    std::int64_t GetUploadSliceSize() const { return m_uploadSliceSize; }
    void SetUploadSliceSize(std::int64_t value) { m_uploadSliceSize = value; }
    std::int64_t GetDownloadSliceSize() const { return m_downloadSliceSize; }
    void SetDownloadSliceSize(std::int64_t value) { m_downloadSliceSize = value; }
    std::int64_t GetAttachFileSize() const { return m_attachFileSize; }
    void SetAttachFileSize(std::int64_t value) { m_attachFileSize = value; }
    bool GetAutoSetting() const { return m_autoSetting; }
    void SetAutoSetting(bool value) { m_autoSetting = value; }
    std::int32_t GetUploadSessionCount() const { return m_uploadSessionCount; }
    void SetUploadSessionCount(std::int32_t value) { m_uploadSessionCount = value; }
    std::int32_t GetDownloadSessionCount() const { return m_downloadSessionCount; }
    void SetDownloadSessionCount(std::int32_t value) { m_downloadSessionCount = value; }
    bool IsOptimizationSession() const { return m_optimizationSession; }
    void IsOptimizationSession(bool value) { m_optimizationSession = value; }
    std::int32_t GetCheckOptimizationSessionTime() const { return m_checkOptimizationSessionTime; }
    void SetCheckOptimizationSessionTime(std::int32_t value) { m_checkOptimizationSessionTime = value; }
    std::int32_t GetOptimizationSessionCount() const { return m_optimizationSessionCount; }
    void SetOptimizationSessionCount(std::int32_t value) { m_optimizationSessionCount = value; }
    // Whole transfer, KiB per second; 0 means no limit.
    std::int32_t GetLimitRate() const { return m_limitRate.load(); }
    void SetLimitRate(std::int32_t value) { m_limitRate.store(value); }
    // Per session, bytes per second; written by the engine manager while
    // session threads read it.
    std::int32_t GetCalculatedLimitRate() const { return m_calculatedLimitRate.load(); }
    void SetCalculatedLImitRate(std::int32_t value) { m_calculatedLimitRate.store(value); }
    // Stores and returns limit rate * 1024 / sessionCount.
    std::int32_t LimitRateDivideSessionCount(std::int32_t sessionCount);

    // ---- time-outs ----
    std::int32_t GetConnectTimeoutSecond() const { return m_connectTimeoutSecond; }
    void SetConnectTimeoutSecond(std::int32_t value) { m_connectTimeoutSecond = value; }
    std::int32_t GetSocketTimeoutSecond() const { return m_socketTimeoutSecond; }
    // Time-out for a request that moves `bytes`: grows by the seconds per
    // block when both are set, never below the plain socket time-out.
    std::int32_t GetSocketTimeoutSecond(std::uint64_t bytes) const;
    void SetSocketTimeoutSecond(std::int32_t value) { m_socketTimeoutSecond = value; }
    std::int32_t GetSocketTimeoutSecondsPerBytes() const { return m_socketTimeoutSecondsPerBytes; }
    void SetSocketTimeoutSecondsPerBytes(std::int32_t value) { m_socketTimeoutSecondsPerBytes = value; }
    std::uint64_t GetSocketTimeoutBytes() const { return m_socketTimeoutBytes; }
    void SetSocketTimeoutBytes(std::uint64_t value) { m_socketTimeoutBytes = value; }
    std::int32_t GetLowSpeedTimeoutSecond() const { return m_lowSpeedTimeoutSecond; }
    void SetLowSpeedTimeoutSecond(std::int32_t value) { m_lowSpeedTimeoutSecond = value; }

    // ---- proxy ----
    bool GetUseProxy() const { return m_useProxy; }
    void SetUseProxy(bool value) { m_useProxy = value; }
    std::string GetProxyUserId() const { return m_proxyUserId; }
    void SetProxyUserId(const std::string& value) { m_proxyUserId = value; }
    std::string GetProxyPassword() const { return m_proxyPassword; }
    void SetProxyPassword(const std::string& value) { m_proxyPassword = value; }
    // Ascending byte order.
    std::set<std::string> GetNoProxyDomain() const { return m_noProxyDomain; }
    // Adds one host (not split); empty text adds nothing.
    void SetNoProxyDomain(const std::string& domain);

    // ---- integrity ----
    std::wstring GetIntegritySlice() const { return m_integritySlice; }
    void SetIntegritySlice(const std::wstring& value) { m_integritySlice = value; }
    std::wstring GetIntegrityFile() const { return m_integrityFile; }
    void SetIntegrityFile(const std::wstring& value) { m_integrityFile = value; }
    bool IsDownloadIntegrity() const { return m_downloadIntegrity; }
    void IsDownloadIntegrity(bool value) { m_downloadIntegrity = value; }
    bool IsDownloadIntegrityFile() const { return m_downloadIntegrityFile; }
    void IsDownloadIntegrityFile(bool value) { m_downloadIntegrityFile = value; }

    // ---- transfer id and monitoring reports ----
    std::string GetTransferId() const { return m_transferId; }
    void SetTransferId(const std::string& value) { m_transferId = value; }
    std::wstring GetMFTServerUrl() const { return m_mftServerUrl; }
    void SetMFTServerUrl(const std::wstring& value) { m_mftServerUrl = value; }
    std::int32_t GetMFTSendingInterval() const { return m_mftSendingInterval; }
    void SetMFTSendingInterval(std::int32_t value) { m_mftSendingInterval = value; }
    std::wstring GetMFTIntegrityType() const { return m_mftIntegrityType; }
    void SetMFTIntegrityType(const std::wstring& value) { m_mftIntegrityType = value; }
    bool IsYelVersion2() const { return m_yelVersion2; }
    void IsYelVersion2(bool value) { m_yelVersion2 = value; }
    bool IsMultipartYel() const { return m_multipartYel; }
    void IsMultipartYel(bool value) { m_multipartYel = value; }
    bool UseYelTransferServerInfoAction() const { return m_useYelTransferServerInfoAction; }
    void UseYelTransferServerInfoAction(bool value) { m_useYelTransferServerInfoAction = value; }
    WideMap GetMFTExtraData() const { return m_mftExtraData; }
    // The value stored under `name`, or empty text.
    std::wstring GetMFTExtraData(const std::wstring& name) const;
    void PushMFTExtraData(const std::wstring& name, const std::wstring& value)
    {
        m_mftExtraData[name] = value;
    }
    void ClearMFTExtraData() { m_mftExtraData.clear(); }
    std::wstring GetUserId() const { return m_userId; }
    void SetUserId(const std::wstring& value) { m_userId = value; }
    std::wstring GetServerHost() const { return m_serverHost; }
    void SetServerHost(const std::wstring& value) { m_serverHost = value; }
    std::wstring GetServerId() const { return m_serverId; }
    void SetServerId(const std::wstring& value) { m_serverId = value; }
    std::wstring GetServerGroupId() const { return m_serverGroupId; }
    void SetServerGroupId(const std::wstring& value) { m_serverGroupId = value; }

    // ---- log switches ----
    bool GetBasicLog() const { return m_basicLog; }
    void SetBasicLog(bool value) { m_basicLog = value; }
    bool GetHttpLog() const { return m_httpLog; }
    void SetHttpLog(bool value) { m_httpLog = value; }
    bool GetDebugLog() const { return m_debugLog; }
    void SetDebugLog(bool value) { m_debugLog = value; }
    bool GetMFTTransferLog() const { return m_mftTransferLog; }
    void SetMFTTransferLog(bool value) { m_mftTransferLog = value; }
    bool GetDeveloperLog() const { return m_developerLog; }
    void SetDeveloperLog(bool value) { m_developerLog = value; }

    // ---- speed check and status ----
    std::int32_t GetSpeedCheckTimeoutSecond() const { return m_speedCheckTimeoutSecond; }
    void SetSpeedCheckTimeoutSecond(std::int32_t value) { m_speedCheckTimeoutSecond = value; }
    std::int32_t GetSpeedCheckTime() const { return m_speedCheckTime; }
    void SetSpeedCheckTime(std::int32_t value) { m_speedCheckTime = value; }
    std::int32_t GetUploadDiscount() const { return m_uploadDiscount; }
    void SetUploadDiscount(std::int32_t value) { m_uploadDiscount = value; }
    std::int32_t GetDownloadDiscount() const { return m_downloadDiscount; }
    void SetDownloadDiscount(std::int32_t value) { m_downloadDiscount = value; }
    std::wstring GetResumeInfoPath() const { return m_resumeInfoPath; }
    void SetResumeInfoPath(const std::wstring& value) { m_resumeInfoPath = value; }
    std::int32_t GetTransferStatusDelay() const { return m_transferStatusDelay; }
    void SetTransferStatusDelay(std::int32_t value) { m_transferStatusDelay = value; }

    // ---- servers and request content ----
    // Entry `index` mod count of the ascending set; empty text when there is none.
    std::wstring GetServerInfoUrl(std::int32_t index) const;
    // Adds the URL, or each non-empty text of a JSON array of URLs.
    void SetServerInfoUrl(const std::wstring& text);
    std::wstring GetDownloadSliceInfoUrl() const { return m_downloadSliceInfoUrl; }
    void SetDownloadSliceInfoUrl(const std::wstring& value) { m_downloadSliceInfoUrl = value; }
    std::string GetRelayTransferId() const { return m_relayTransferId; }
    void SetRelayTransferId(const std::string& value) { m_relayTransferId = value; }
    std::string GetDeviceId() const { return m_deviceId; }
    void SetDeviceId(const std::string& value) { m_deviceId = value; }
    WideMap GetPostData() const { return m_postData; }
    void PushPostData(const std::wstring& name, const std::wstring& value) { m_postData[name] = value; }
    void ClearPostData() { m_postData.clear(); }
    NarrowMap GetCustomHader() const { return m_customHeader; }
    void AddCustomHeader(const std::wstring& name, const std::wstring& value);
    void AddCustomHeader(const std::string& name, const std::string& value) { m_customHeader[name] = value; }
    void ClearCustomHeader() { m_customHeader.clear(); }
    std::wstring GetResponseUrl() const { return m_responseUrl; }
    void SetResponseUrl(const std::wstring& value) { m_responseUrl = value; }
    std::wstring GetSubDir() const { return m_subDir; }
    void SetSubDir(const std::wstring& value) { m_subDir = value; }
    std::wstring GetRootPath() const { return m_rootPath; }
    void SetRootPath(const std::wstring& value) { m_rootPath = value; }

    // ---- files, modes and engine switches ----
    eDuplicationFile GetDuplicationFile() const { return m_duplicationFile; }
    void SetDuplicationFile(eDuplicationFile value) { m_duplicationFile = value; }
    bool UseOneDuplicationFileMutex() const { return m_useOneDuplicationFileMutex; }
    void UseOneDuplicationFileMutex(bool value) { m_useOneDuplicationFileMutex = value; }
    bool IsCancelModifiedUploadFile() const { return m_cancelModifiedUploadFile; }
    void IsCancelModifiedUploadFile(bool value) { m_cancelModifiedUploadFile = value; }
    eTransferMode GetTransferMode() const { return m_transferMode; }
    void SetTransferMode(eTransferMode value) { m_transferMode = value; }
    CSpeedCheckData GetSpeedCheckData() const { return m_speedCheckData; }
    void ClearSpeedCheckData() { m_speedCheckData.Clear(); }
    bool IsHighSpeed() const { return m_highSpeed; }
    void IsHighSpeed(bool value) { m_highSpeed = value; }
    bool GetIsCrypt() const { return m_isCrypt; }
    void SetIsCrypt(bool value) { m_isCrypt = value; }
    bool IsEncryptMetaData() const { return m_encryptMetaData; }
    void IsEncryptMetaData(bool value) { m_encryptMetaData = value; }
    bool IsEncryptMetaDataV2() const { return m_encryptMetaDataV2; }
    void IsEncryptMetaDataV2(bool value) { m_encryptMetaDataV2 = value; }
    bool GetResume() const { return m_resume; }
    void SetResume(bool value) { m_resume = value; }
    bool IsDownloadAction() const { return m_downloadAction; }
    void IsDownloadAction(bool value) { m_downloadAction = value; }
    bool IsDownloadFileSliceCompleted() const { return m_downloadFileSliceCompleted; }
    void IsDownloadFileSliceCompleted(bool value) { m_downloadFileSliceCompleted = value; }
    bool IsViaTransfer() const { return m_viaTransfer; }
    void IsViaTransfer(bool value) { m_viaTransfer = value; }
    bool IsNewRelayTransfer() const { return m_newRelayTransfer; }
    void IsNewRelayTransfer(bool value) { m_newRelayTransfer = value; }
    bool IsHideClientPath() const { return m_hideClientPath; }
    void IsHideClientPath(bool value) { m_hideClientPath = value; }
    std::int32_t GetRetryTransferCount() const { return m_retryTransferCount; }
    void SetRetryTransferCount(std::int32_t value) { m_retryTransferCount = value; }
    std::int32_t GetRetryTransferDelay() const { return m_retryTransferDelay; }
    void SetRetryTransferDelay(std::int32_t value) { m_retryTransferDelay = value; }
    bool IsDisableClientIO() const { return m_disableClientIO; }
    void IsDisableClientIO(bool value) { m_disableClientIO = value; }
    bool IsDisableServerIO() const { return m_disableServerIO; }
    void IsDisableServerIO(bool value) { m_disableServerIO = value; }
    bool IsDisableDB() const { return m_disableDB; }
    void IsDisableDB(bool value) { m_disableDB = value; }
    std::uint64_t GetLimiteWriteBufferSize() const { return m_limiteWriteBufferSize; }
    void SetLimiteWriteBufferSize(std::uint64_t value) { m_limiteWriteBufferSize = value; }
    bool IsMultiAdapter() const { return m_multiAdapter; }
    void IsMultiAdapter(bool value) { m_multiAdapter = value; }
    bool IsS3Transfer() const { return m_s3Transfer; }
    void IsS3Transfer(bool value) { m_s3Transfer = value; }
    bool IsPreSignedUrl() const { return m_preSignedUrl; }
    void IsPreSignedUrl(bool value) { m_preSignedUrl = value; }
    bool UseSendTransferCompleted() const { return m_useSendTransferCompleted; }
    void UseSendTransferCompleted(bool value) { m_useSendTransferCompleted = value; }
    std::wstring GetTransferCompletedUrl() const { return m_transferCompletedUrl; }
    void SetTransferCompletedUrl(const std::wstring& value) { m_transferCompletedUrl = value; }
    bool IsCheckAnotherProcess() const { return m_checkAnotherProcess; }
    void IsCheckAnotherProcess(bool value) { m_checkAnotherProcess = value; }

    // ---- whose rights the local files are used with ----
    // The local user who asked for the transfer: the download folder, its
    // files and the upload sources are used with that user's rights (none:
    // the process's own). Not part of the JSON form.
    const std::optional<LocalUser>& GetFileUser() const { return m_fileUser; }
    void SetFileUser(std::optional<LocalUser> user) { m_fileUser = std::move(user); }
    // The user a local path is used for: none below the transfer's own
    // folders (made files, packed archives, encrypted copies), which the
    // process keeps for itself. Folders may be added while the job runs.
    std::optional<LocalUser> FileUserFor(const std::wstring& path) const;
    void AddOwnFileFolder(const std::wstring& folder);
    // The folder a download's request named, when the job puts its files in
    // a folder of its own below it (a date folder): links are followed only
    // up to it, and what lies below is made and reached beneath it. Empty:
    // the download folder itself is the named one. Not part of the JSON form.
    const std::wstring& GetNamedDownloadFolder() const { return m_namedDownloadFolder; }
    void SetNamedDownloadFolder(const std::wstring& folder) { m_namedDownloadFolder = folder; }

    // ---- key material ----
    // Null until first set. A new set drops the previous buffer, so callers
    // set these before the threads that read them start.
    const unsigned char* GetCryptMetaIV() const { return m_cryptMetaIV.get(); }
    void SetCryptMetaIV(const unsigned char* iv);
    const unsigned char* GetCryptMetaKey() const { return m_cryptMetaKey.get(); }
    void SetCryptMetaKey(const unsigned char* key);
    // Pointers into the object, valid for its lifetime; all zero until set.
    const unsigned char* GetCryptIV() const { return m_cryptIV.data(); }
    void SetCryptIV(const unsigned char* iv);
    // Taken only when the text is exactly 16 bytes long.
    void SetCryptIV(const std::string& iv);
    const unsigned char* GetCryptKey() const { return m_cryptKey.data(); }
    void SetCryptKey(const unsigned char* key);
    // Taken only when the text is exactly 32 bytes long.
    void SetCryptKey(const std::string& key);

    // ---- limits, verify key, version, ECM ----
    // The transfer's start: the date (UTC) of its first attempt. This run
    // starts when it is set.
    boost::posix_time::ptime GetTransferStartTime() const { return m_transferStartTime; }
    void SetTransferStartTime(const boost::posix_time::ptime& value);
    // The transfer's time so far: from its start to this run's start by the
    // dates (earlier runs are known by them alone; never less than nothing),
    // then this run's on the monotonic clock, which a change of the wall
    // clock does not move. Not-a-date-time when the start is not a date.
    boost::posix_time::time_duration GetTransferElapsedTime() const;
    std::uint64_t GetMaxFileCount() const { return m_maxFileCount; }
    void SetMaxFileCount(std::uint64_t value) { m_maxFileCount = value; }
    std::uint64_t GetMaxTotalFileSize() const { return m_maxTotalFileSize; }
    void SetMaxTotalFileSize(std::uint64_t value) { m_maxTotalFileSize = value; }
    bool IsVerifyKey() const { return m_verifyKey; }
    void IsVerifyKey(bool value) { m_verifyKey = value; }
    std::string GetVerifyKey() const { return m_verifyKeyText; }
    void SetVerifyKey(const std::string& value) { m_verifyKeyText = value; }
    std::wstring GetAgentVersion() const { return m_agentVersion; }
    void SetAgentVersion(const std::wstring& value) { m_agentVersion = value; }
    // The shared options object itself, never empty.
    std::shared_ptr<CKeldaECMUploadInfo> GetKeldaECMUploadInfo() const { return m_keldaECMUploadInfo; }
    // Shares the given options object from now on; an empty pointer is ignored.
    void SetKeldaECMUploadInfo(const std::shared_ptr<CKeldaECMUploadInfo>& info);
    // Writes into the current options object; the document title follows its
    // set-once rule and the authority-setting URL stays as it is.
    void SetKeldaECMUploadInfo(const std::string& user, const std::wstring& regfolUrl,
                               const std::wstring& docTitle, bool isMulti, bool isAvailableZipUpload);

private:
    std::optional<LocalUser> m_fileUser;
    std::wstring m_namedDownloadFolder;
    mutable std::mutex m_ownFoldersMutex;
    std::set<std::string> m_ownFolders;
    std::wstring m_product;
    std::string m_transferName = "MS";
    std::string m_charset = "UTF-8";
    std::string m_userAgent = "TOLVANE";
    std::string m_cookie;
    std::string m_jSessionId;
    std::string m_browserInfo;
    std::string m_origin;
    std::string m_referer;
    std::string m_downloadType = "direct";
    std::int64_t m_transferBufferSize = 16384;
    std::int64_t m_uploadSliceSize = 2097152;
    std::int64_t m_downloadSliceSize = 2097152;
    std::int64_t m_attachFileSize = -1;
    bool m_autoSetting = true;
    std::int32_t m_uploadSessionCount = 16;
    std::int32_t m_downloadSessionCount = 16;
    bool m_optimizationSession = false;
    std::int32_t m_checkOptimizationSessionTime = 1000;
    std::int32_t m_optimizationSessionCount = 1;
    std::atomic<std::int32_t> m_limitRate{0}; // set by a page while its job reports speeds
    std::atomic<std::int32_t> m_calculatedLimitRate{0};
    std::int32_t m_connectTimeoutSecond = 10;
    std::int32_t m_socketTimeoutSecond = 60;
    std::int32_t m_socketTimeoutSecondsPerBytes = 0;
    std::uint64_t m_socketTimeoutBytes = 0;
    std::int32_t m_lowSpeedTimeoutSecond = 60;
    bool m_useProxy = false;
    std::string m_proxyUserId;
    std::string m_proxyPassword;
    std::wstring m_integritySlice;
    std::wstring m_integrityFile;
    bool m_downloadIntegrity = false;
    bool m_downloadIntegrityFile = false;
    std::string m_transferId;
    std::wstring m_mftServerUrl;
    std::int32_t m_mftSendingInterval = 5000;
    std::wstring m_mftIntegrityType;
    bool m_yelVersion2 = false;
    bool m_multipartYel = false;
    bool m_useYelTransferServerInfoAction = true;
    WideMap m_mftExtraData;
    std::wstring m_userId;
    std::wstring m_serverHost;
    std::wstring m_serverId;
    std::wstring m_serverGroupId;
    bool m_basicLog = false;
    bool m_httpLog = false;
    bool m_debugLog = false;
    bool m_mftTransferLog = false;
    bool m_developerLog = false;
    std::int32_t m_speedCheckTimeoutSecond = 2;
    std::int32_t m_speedCheckTime = 1500;
    std::int32_t m_uploadDiscount = -1;
    std::int32_t m_downloadDiscount = -1;
    std::wstring m_resumeInfoPath; // the working folder, set by the constructor
    std::int32_t m_transferStatusDelay = 200;
    std::set<std::wstring> m_serverInfoUrl;
    std::set<std::string> m_noProxyDomain;
    std::wstring m_downloadSliceInfoUrl;
    std::string m_relayTransferId;
    std::string m_deviceId;
    WideMap m_postData;
    NarrowMap m_customHeader;
    std::wstring m_responseUrl;
    std::wstring m_subDir;
    std::wstring m_rootPath;
    eDuplicationFile m_duplicationFile = DUPLICATION_FILE_NUMBERING;
    bool m_useOneDuplicationFileMutex = false;
    bool m_cancelModifiedUploadFile = false;
    eTransferMode m_transferMode = TRANSFER_MODE_PLAIN;
    CSpeedCheckData m_speedCheckData; // built-in bands, loaded by the constructor
    bool m_highSpeed = true;
    bool m_isCrypt = false;
    bool m_encryptMetaData = false;
    bool m_encryptMetaDataV2 = false;
    bool m_resume = false;
    bool m_downloadAction = false;
    bool m_downloadFileSliceCompleted = false;
    bool m_viaTransfer = false;
    bool m_newRelayTransfer = false;
    bool m_hideClientPath = false;
    std::int32_t m_retryTransferCount = 10;
    std::int32_t m_retryTransferDelay = 5;
    bool m_disableClientIO = false;
    bool m_disableServerIO = false;
    bool m_disableDB = false;
    std::uint64_t m_limiteWriteBufferSize = 209715200;
    bool m_multiAdapter = false;
    bool m_s3Transfer = false;
    bool m_preSignedUrl = false;
    bool m_useSendTransferCompleted = false;
    std::wstring m_transferCompletedUrl;
    bool m_checkAnotherProcess = false;
    std::shared_ptr<unsigned char[]> m_cryptMetaIV;
    std::shared_ptr<unsigned char[]> m_cryptMetaKey;
    std::array<unsigned char, AES_IV_LENGTH> m_cryptIV{};
    std::array<unsigned char, AES_KEY_LENGTH> m_cryptKey{};
    boost::posix_time::ptime m_transferStartTime;     // construction time, set by the constructor
    boost::posix_time::time_duration m_beforeThisRun; // start to this run's start, by the dates
    CTolvClock::SteadyTime m_thisRunStart;
    std::uint64_t m_maxFileCount = 0;
    std::uint64_t m_maxTotalFileSize = 0;
    bool m_verifyKey = false;
    std::string m_verifyKeyText;
    std::wstring m_agentVersion;
    std::shared_ptr<CKeldaECMUploadInfo> m_keldaECMUploadInfo;
};
