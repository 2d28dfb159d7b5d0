#pragma once

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "common/util/Clock.h"

#include "common/json/JsonValue.h"
#include "common/settings/DuplicationFile.h"
#include "common/system/LocalUser.h"
#include "engine/records/RecordField.h"
#include "engine/records/SpecificFile.h"
#include "engine/records/TransferInfoType.h"

// One transfer request: what a page, a management command or the database
// asked for. Held under shared ownership by the dispatcher and the jobs; the
// record takes no locks, so it is filled before it is shared. Only the retry
// count and the stop-retry flag change while it is shared (a stop or the
// retry scheduler, on other threads than the job's): those two are atomic.
class CTransferBaseInfo {
public:
    using TimePoint = boost::posix_time::ptime;

    CTransferBaseInfo();
    explicit CTransferBaseInfo(std::string transferId);
    virtual ~CTransferBaseInfo();

    CTransferBaseInfo(const CTransferBaseInfo&) = delete;
    CTransferBaseInfo& operator=(const CTransferBaseInfo&) = delete;

    // ---- virtual operations ----
    // The duplicate-file policy by its request word; empty text changes
    // nothing, an unknown word gives "numbering" (page downloads: "confirm").
    virtual void SetDuplicationFile(std::wstring word);
    virtual std::wstring GetRequestParamse() const;
    // One stored key/value pair (both UTF-8). Unknown keys are ignored. Throws
    // CStoredValueConversionError when the value does not convert or an
    // encrypted value does not open; the field keeps its value then.
    virtual void SetValue(const char* key, const char* value);

    // ---- setters with rules of their own ----
    // Kept only when it begins with "http://" or "https://" (any case).
    void SetMonitorServer(std::wstring server);
    std::wstring GetMonitorServer() const { return m_MonitorServer; }
    // Backslashes become slashes.
    void SetRootPath(std::wstring path);
    std::wstring GetRootPath() const { return m_RootPath; }
    // An empty charset is ignored.
    void SetCharset(std::string charset);
    std::string GetCharset() const { return m_Charset; }

    void SetDuplicationFile(eDuplicationFile policy) { m_DuplicationFile = policy; }
    eDuplicationFile GetDuplicationFile() const { return m_DuplicationFile; }
    void SetRequestParams(std::wstring params);
    // The request's text as it is kept and stored: in UTF-8, as a page's
    // request of many files is megabytes, and four times that as wide text.
    std::string GetRequestParamsUtf8() const { return m_RequestParams; }
    void SetRequestParamsUtf8(std::string params) { m_RequestParams = std::move(params); }

    // Time points; the text form reads the stored form (month as number or
    // English abbreviation). Empty text is ignored (true); text that is not a
    // date and time changes nothing and gives false.
    void SetFirstTransferTime(TimePoint time) { m_FirstTransferTime = time; }
    bool SetFirstTransferTime(const std::string& text);
    TimePoint GetFirstTransferTime() const { return m_FirstTransferTime; }
    void SetLastTransferTime(TimePoint time) { m_LastTransferTime = time; }
    bool SetLastTransferTime(const std::string& text);
    TimePoint GetLastTransferTime() const { return m_LastTransferTime; }
    TimePoint GetNextTransferTime() const { return m_NextTransferTime; }
    // When the retry is due on the monotonic clock, set with the next
    // transfer time: what was left until that date then, at most the delay.
    CTolvClock::SteadyTime GetNextTransferDue() const { return m_NextTransferDue; }
    // Next transfer time = last transfer time + seconds; special values stay.
    void CalculateNextTransferTime(std::int32_t seconds);
    // Stamps first and last transfer time (UTC, now) once, on a record that
    // was never started.
    void InitTransferTime();

    void IncRetryTransferCount() { ++m_RetryTransferCount; }

    // The local user who sent the request, and the umask of the process
    // that sent it (RequesterUid, RequesterFileMask).
    void SetRequester(const LocalUser& user);

    // Normal mode, whatever the request asked for: one session without
    // session optimisation, no high speed, 2 MiB slices, no file encryption
    // and no integrity digests.
    void SetNormalTransfer();

    // Digest words: where "block", "file" or "both"; algorithm "crc32",
    // "md5" or "sha1" (anything else counts as "md5").
    void SetIntegrityType(const std::wstring& where, const std::wstring& algorithm);
    // An object with "type" and "mode", or a text naming where (with MD5).
    void SetIntegrityType(const WValue& value);

    // JSON values: deep copies in the record's own document; the text forms
    // parse (a parse error gives null).
    void SetCustomHeader(const WValue& value) { CopyInto(m_CustomHeader, value); }
    void SetCustomHeader(const std::wstring& text) { ParseInto(m_CustomHeader, text); }
    WDocument& GetCustomHeader() { return m_CustomHeader; }
    const WDocument& GetCustomHeader() const { return m_CustomHeader; }
    void SetPostData(const WValue& value) { CopyInto(m_PostData, value); }
    void SetPostData(const std::wstring& text) { ParseInto(m_PostData, text); }
    WDocument& GetPostData() { return m_PostData; }
    const WDocument& GetPostData() const { return m_PostData; }
    void SetNoProxyDomain(const WValue& value) { CopyInto(m_NoProxyDomain, value); }
    void SetNoProxyDomain(const std::wstring& text) { ParseInto(m_NoProxyDomain, text); }
    WDocument& GetNoProxyDomain() { return m_NoProxyDomain; }
    const WDocument& GetNoProxyDomain() const { return m_NoProxyDomain; }
    void SetMftExtraData(const WValue& value) { CopyInto(m_MftExtraData, value); }
    void SetMftExtraData(const std::wstring& text) { ParseInto(m_MftExtraData, text); }
    WDocument& GetMftExtraData() { return m_MftExtraData; }
    const WDocument& GetMftExtraData() const { return m_MftExtraData; }
    // Compact JSON when the value is an object, else empty text.
    std::wstring GetCustomHeaderToString() const { return ObjectToString(m_CustomHeader); }
    std::wstring GetPostDataToString() const { return ObjectToString(m_PostData); }
    std::wstring GetMftExtraDataToString() const { return ObjectToString(m_MftExtraData); }

    // Stored form of request values: AES-256-CBC under a key built for each
    // call from this machine's hardware address and the per-record text (the
    // transfer id), zero padding, Base64 twice. Deterministic; empty stays
    // empty. A stored form that does not open (damaged, another machine or
    // another transfer id) gives empty text and sets failed.
    static std::string EncryptText(const std::string& perRecordText, const std::wstring& value);
    static std::wstring DecryptText(const std::string& perRecordText, const std::string& stored);
    static std::wstring DecryptText(const std::string& perRecordText, const std::string& stored,
                                    bool& failed);
    static std::string DecryptTextToString(const std::string& perRecordText, const std::string& stored);
    static std::string DecryptTextToString(const std::string& perRecordText, const std::string& stored,
                                           bool& failed);

protected:
    static void CopyInto(WDocument& document, const WValue& value);
    static void ParseInto(WDocument& document, const std::wstring& text);
    static std::wstring ObjectToString(const WValue& value);

    // Fields in declaration order. Each line: type, accessor name, default.
    RECORD_FIELD(std::string, TransferId, "")
    RECORD_FIELD(std::wstring, Action, L"")
    RECORD_FIELD(std::wstring, TransferServer, L"")
    std::wstring m_MonitorServer;
    RECORD_FIELD(std::wstring, ResponseServer, L"")
    RECORD_FIELD(std::wstring, ViaUrl, L"")
    std::wstring m_RootPath;
    RECORD_FIELD(std::wstring, SavePath, L"")
    RECORD_FIELD(std::wstring, DataSubDir, L"")
    RECORD_FIELD(std::wstring, MonitoringPath, L"")
    RECORD_FIELD(std::wstring, UserId, L"")
    RECORD_FIELD(std::wstring, UserPart, L"")
    RECORD_FIELD(std::wstring, ServerHost, L"")
    RECORD_FIELD(std::wstring, ServerId, L"")
    RECORD_FIELD(std::wstring, ServerGroupId, L"")
    eDuplicationFile m_DuplicationFile = DUPLICATION_FILE_NUMBERING;
    RECORD_FIELD(std::wstring, TargetSubMode, L"")
    RECORD_FIELD(std::wstring, InputDir, L"")
    RECORD_FIELD(eSpecificFile, SpecificFile, SPECIFIC_FILE_NONE)
    RECORD_FIELD(std::wstring, RegularExpression, L"")
    RECORD_FIELD(bool, IgnoreCase, false)
    RECORD_FIELD(bool, IsCrypt, false)
    RECORD_FIELD(bool, Resume, false)
    WDocument m_PostData;
    WDocument m_CustomHeader;
    WDocument m_NoProxyDomain;
    RECORD_FIELD(std::wstring, Product, L"")
    RECORD_FIELD(std::wstring, IntegritySlice, L"")
    RECORD_FIELD(std::wstring, IntegrityFile, L"")
    std::string m_RequestParams;
    RECORD_FIELD(std::wstring, CallbackUrl, L"")
    RECORD_FIELD(std::wstring, CallbackExecute, L"")
    RECORD_FIELD(std::wstring, CallbackRequestBody, L"")
    WDocument m_MftExtraData;
    RECORD_FIELD(eTransferInfoType, TransferInfoType, TRANSFER_INFO_TYPE_BASE)
    TimePoint m_FirstTransferTime;
    TimePoint m_LastTransferTime;
    TimePoint m_NextTransferTime;
    CTolvClock::SteadyTime m_NextTransferDue{};
    RECORD_SHARED_FIELD(std::int32_t, RetryTransferCount, 0)
    RECORD_FLAG(IsRetryTransfer, false)
    RECORD_FLAG(IsUpload, true)
    RECORD_FLAG(IsStream, false)
    RECORD_FLAG(IsHighSpeed, true)
    RECORD_FIELD(std::string, Domain, "")
    RECORD_FIELD(std::string, ResumeId, "")
    RECORD_FIELD(std::int64_t, SliceSize, 0)
    RECORD_FIELD(std::int32_t, SessionCount, 0)
    RECORD_FLAG(IsOptimizationSession, false)
    RECORD_FIELD(std::int32_t, CheckOptimizationSessionTime, 1000)
    RECORD_FIELD(std::int32_t, OptimizationSessionCount, 1)
    RECORD_FLAG(IsSliceTransfer, false)
    RECORD_FLAG(IsViaTransfer, false)
    RECORD_FLAG(IsPresignedUrl, false)
    RECORD_FIELD(std::int32_t, SocketTimeoutSecond, 60)
    RECORD_FIELD(std::int32_t, SocketTimeoutSecondsPerBytes, 0)
    RECORD_FIELD(std::uint64_t, SocketTimeoutBytes, 0)
    RECORD_FIELD(std::wstring, NetworkId, L"")
    RECORD_FIELD(std::wstring, NetworkPassword, L"")
    RECORD_FIELD(std::string, Origin, "")
    RECORD_FIELD(std::string, Referer, "")
    RECORD_FIELD(std::string, Cookie, "")
    RECORD_FLAG(IsProxy, false)
    RECORD_FLAG(IsSpeedCheck, false)
    RECORD_FIELD(std::int32_t, RetryCount, 10)
    RECORD_FIELD(std::int32_t, RetryDelay, 5)
    RECORD_FIELD(std::int32_t, LimitRate, 0)
    RECORD_FIELD(std::wstring, FileListUrl, L"")
    RECORD_FIELD(std::wstring, ServerInfoUrl, L"")
    RECORD_FIELD(std::wstring, TargetDeviceId, L"")
    std::string m_Charset = "UTF-8";
    RECORD_FLAG(IsSentFileInfoList, false)
    RECORD_SHARED_FLAG(IsStopRetry, false)
    RECORD_FIELD(std::int32_t, MaxRetryTransferCount, 0)
    RECORD_FLAG(IsSafeRelayTransfer, false)
    RECORD_FIELD(std::int64_t, AttachFileSize, 0)
    RECORD_FLAG(IsYelVersion2, true)
    RECORD_FLAG(UseSendTransferCompleted, true)
    RECORD_FIELD(std::wstring, TransferCompletedUrl, L"")
    RECORD_FLAG(UseDb, true)
    RECORD_FLAG(IsLastFiles, false)
    RECORD_FIELD(std::uint64_t, MaxFileCount, 0)
    RECORD_FIELD(std::uint64_t, MaxTotalFileSize, 0)
    RECORD_FIELD(std::string, CryptKey, "")
    RECORD_FIELD(std::string, CryptIv, "")
    RECORD_FIELD(std::wstring, SendLogUrl, L"")
    RECORD_FLAG(IsCompress, false)
    RECORD_FIELD(std::wstring, TrayUserName, L"")
    // The user id of the local user who sent the request, whose rights its
    // local files are used with; -1: none (the process's own rights).
    RECORD_FIELD(std::int64_t, RequesterUid, -1)
    // The umask of the process that sent it, which the files made for that
    // user take; -1: not known.
    RECORD_FIELD(std::int64_t, RequesterFileMask, -1)
};
