// The timed upload and download probes: the steps of a real transfer on a
// virtual file that no disk holds, timed one by one; the server is asked to
// skip its storage ("_disableIO").
#include "engine/http/SpeedCheck.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "common/constants/ProtocolNames.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/http/ResponseData.h"
#include "engine/http/UrlText.h"

namespace {

const wchar_t* const kVirtualFileName = L"virtualFile";
const wchar_t* const kSlashVirtualPath = L"/this/is/virtual/file/path/virtualFile";
const wchar_t* const kVirtualFileBackslashPath = L"this\\is\\virtual\\file\\path\\virtualFile";
const wchar_t* const kTolvane = L"MultiSessionUpload";

// A step succeeds on a reply whose code reads as the integer 0: the custom
// error code when the reply has a non-empty one, else "file_code", which it
// must have.
bool ReplyCodeIsZero(const std::wstring& reply)
{
    CCodeParser parser;
    std::wstring fileCode;
    if (!parser.FindData(reply, L"file_code", fileCode))
        return false;
    parser.SetCode(reply);
    std::wstring code = parser.GetCodeData(L"file_customerrorcode");
    if (code.empty())
        code = fileCode;
    boost::algorithm::trim(code);
    if (code.empty())
        return false;
    try {
        std::size_t used = 0;
        return std::stoll(code, &used) == 0 && used == code.size();
    } catch (const std::exception&) {
        return false; // not a number: the step failed
    }
}

} // namespace

struct CSpeedCheck::ProtocolStep {
    enum class Kind { GetServerInfo, GetFileInfo, AttachFile, AttachFileCompleted } kind;
    std::string transferId;
    std::uint64_t fileSize = 0;
    std::uint64_t sliceSize = 0;
};

bool CSpeedCheck::MaySendCredentials(const std::wstring& url) const
{
    // The cookie, session id and custom headers belong to the settings'
    // transfer server: a URL of a command goes elsewhere without them.
    const std::string host = UrlHost(WideToUtf8(url));
    const std::wstring first = m_settings->GetServerInfoUrl(0);
    for (std::int32_t i = 0; !first.empty(); ++i) {
        const std::wstring serverUrl = m_settings->GetServerInfoUrl(i);
        if (i > 0 && serverUrl == first)
            break;
        if (!host.empty() && boost::iequals(UrlHost(WideToUtf8(serverUrl)), host))
            return true;
    }
    return false;
}

bool CSpeedCheck::RunProtocolStep(const ProtocolStep& step, std::wstring url, SpeedCheckDuration* elapsed)
{
    using Kind = ProtocolStep::Kind;
    const CPropertyDataBase& settings = *m_settings;
    const std::wstring product = Utf8ToWide(settings.GetTransferName());
    const std::wstring duplication = std::to_wstring(static_cast<int>(settings.GetDuplicationFile()));
    std::int32_t redirects = 0;
    for (;;) {
        CResponseData response(settings.GetCharset(), settings.IsEncryptMetaData(), settings.GetCryptKey(),
                               settings.GetCryptIV());
        std::unique_ptr<CTolvCURL> client = NewRequest(url, false, MaySendCredentials(url), response);
        const bool credentials = MaySendCredentials(url);
        client->SetDownloadDataPtr(&response, &WriteResponseData);
        switch (step.kind) {
        case Kind::GetServerInfo:
            break;
        case Kind::AttachFile:
            client->SetTimeOut(0);
            client->SetLowSpeedTimeOut(1, settings.GetLowSpeedTimeoutSecond());
            client->SetLimitSendSpeed(settings.GetCalculatedLimitRate());
            break;
        case Kind::GetFileInfo:
        case Kind::AttachFileCompleted:
            client->SetTimeOut(settings.GetSocketTimeoutSecond(step.fileSize));
            client->SetKeepAlive(true, 120, 60);
            break;
        }
        client->SetHeader(L"Accept", Utf8ToWide(TRANSFER_SERVER_ACCEPT));
        client->SetHeader(L"Cache-Control", L"no-cache");
        if (credentials)
            client->SetHeader(settings.GetCustomHader());

        auto field = [&client](const wchar_t* name, const std::wstring& value) {
            client->SetPostData(name, value, true);
        };
        const std::wstring transferId = Utf8ToWide(step.transferId);
        switch (step.kind) {
        case Kind::GetServerInfo:
            field(L"_action", L"getServerInfo");
            field(L"_tolvane", kTolvane);
            field(L"_product", product);
            client->SetPostData(L"_transferId", step.transferId, true);
            break;
        case Kind::GetFileInfo:
            field(L"_action", L"getFileInfo");
            field(L"_tolvane", kTolvane);
            field(L"_product", product);
            field(L"_orig_filename", kVirtualFileName);
            field(L"_unique_filename", kVirtualFileName);
            field(L"_filesize", UnsignedText(step.fileSize));
            client->SetPostData(L"_folder", std::string(), true);
            field(L"_clientpath", kSlashVirtualPath);
            field(L"_compressed", L"0");
            field(L"_rootPath", settings.GetRootPath());
            field(L"_subdir", settings.GetSubDir());
            field(L"_encrypt", L"0");
            client->SetPostData(L"_transferId", step.transferId, true);
            field(L"_slice_transfer", L"0");
            field(L"_fileId", kVirtualFileName);
            field(L"_disableIO", L"1");
            break;
        case Kind::AttachFile:
            field(L"_action", L"attachFile");
            field(L"_tolvane", kTolvane);
            field(L"_product", product);
            field(L"_transferId", transferId);
            field(L"_orig_filename", kVirtualFileName);
            field(L"_new_filename", kVirtualFileName);
            field(L"_duplicationFile", duplication);
            field(L"_clientpath", kSlashVirtualPath);
            field(L"_serverpath", kSlashVirtualPath);
            field(L"_unique_filename", kVirtualFileName);
            field(L"_unique_filepath", kSlashVirtualPath);
            field(L"_compressed", L"0");
            field(L"_filesize", UnsignedText(step.fileSize));
            field(L"_folder", L"");
            field(L"_rootPath", settings.GetRootPath());
            field(L"_subdir", settings.GetSubDir());
            field(L"_index", L"0");
            field(L"_cookie", credentials ? Utf8ToWide(settings.GetCookie()) : std::wstring());
            field(L"_start_offset", L"0");
            field(L"_end_offset", UnsignedText(step.sliceSize - 1));
            field(L"_orig_start_offset", L"0");
            field(L"_encrypt", L"0");
            field(L"_slice_transfer", L"0");
            field(L"_empty_folder", L"0");
            field(L"_save_folder_tree", L"0");
            field(L"_fileId", kVirtualFileName);
            field(L"_disableIO", L"1");
            break;
        case Kind::AttachFileCompleted:
            field(L"_action", L"attachFileCompleted");
            field(L"_tolvane", kTolvane);
            field(L"_product", product);
            field(L"_filepath", kVirtualFileBackslashPath);
            field(L"_unique_filename", kVirtualFileName);
            field(L"_unique_filepath", kVirtualFileBackslashPath);
            field(L"_filesize", UnsignedText(step.fileSize));
            field(L"_compressed", L"0");
            field(L"_compress_crc32", L"0");
            field(L"_compressed_size", L"0");
            field(L"_uncompressed_size", L"0");
            field(L"_check_integrity", L"0");
            field(L"_integrity_crc32", L"");
            field(L"_integrity_md5", L"");
            field(L"_merging", L"0");
            field(L"_orig_filename", kVirtualFileName);
            field(L"_new_filename", kVirtualFileName);
            field(L"_compress_upload_type", L"0");
            field(L"_folder", L"");
            field(L"_rootPath", settings.GetRootPath());
            field(L"_subdir", settings.GetSubDir());
            field(L"_isfolder", L"0");
            field(L"_encrypt", L"0");
            field(L"_slice_transfer", L"0");
            field(L"_transferId", transferId);
            field(L"_fileId", kVirtualFileName);
            field(L"_duplicationFile", duplication);
            field(L"_sliceSize", UnsignedText(step.sliceSize));
            field(L"_empty_folder", L"0");
            field(L"_disableIO", L"1");
            break;
        }
        CAttachFileUploadData body(this, step.sliceSize);
        if (step.kind == Kind::AttachFile) {
            client->SetUploadDataPtr(&body, &CSpeedCheck::SpeedCheckAttachFile);
            client->SetFile(kSlashVirtualPath, &body, static_cast<std::int64_t>(step.sliceSize));
        }

        const CTolvClock::SteadyTime start =
            elapsed != nullptr ? CTolvClock::SteadyNow() : CTolvClock::SteadyTime();
        const bool metaKeys = step.kind != Kind::GetServerInfo;
        const CURLcode code = client->Perform(
            settings.IsEncryptMetaData(), settings.GetCryptKey(), settings.GetCryptIV(),
            metaKeys ? settings.GetCryptMetaKey() : nullptr, metaKeys ? settings.GetCryptMetaIV() : nullptr);
        if (code != CURLE_OK || !response.IsResponseOK()) {
            const bool redirectAfterFailure = step.kind == Kind::AttachFile;
            if ((code == CURLE_OK || redirectAfterFailure) && FollowRedirect(*client, url, redirects))
                continue;
            return false;
        }
        if (!ReplyCodeIsZero(response.GetResponseData()))
            return false;
        if (elapsed != nullptr)
            *elapsed = std::chrono::duration_cast<SpeedCheckDuration>(CTolvClock::SteadyNow() - start);
        return true;
    }
}

bool CSpeedCheck::GetServerInfo(std::string transferId, std::wstring url, SpeedCheckDuration& elapsed)
{
    return RunProtocolStep({ProtocolStep::Kind::GetServerInfo, std::move(transferId), 0, 0}, std::move(url),
                           &elapsed);
}

bool CSpeedCheck::GetFileInfo(std::string transferId, std::wstring url, std::uint64_t fileSize,
                              SpeedCheckDuration& elapsed)
{
    return RunProtocolStep({ProtocolStep::Kind::GetFileInfo, std::move(transferId), fileSize, 0},
                           std::move(url), &elapsed);
}

bool CSpeedCheck::AttachFile(std::string transferId, std::wstring url, std::uint64_t fileSize,
                             std::uint64_t sliceSize)
{
    const bool attached =
        RunProtocolStep({ProtocolStep::Kind::AttachFile, std::move(transferId), fileSize, sliceSize},
                        std::move(url), nullptr);
    IsSuccessTransferFile(attached);
    return attached;
}

bool CSpeedCheck::AttachFileCompleted(std::string transferId, std::wstring url, std::uint64_t fileSize,
                                      std::uint64_t sliceSize, SpeedCheckDuration& elapsed)
{
    return RunProtocolStep(
        {ProtocolStep::Kind::AttachFileCompleted, std::move(transferId), fileSize, sliceSize}, std::move(url),
        &elapsed);
}

namespace {

// Session count 1 to 64, slice size at least 1, their product a signed
// 64-bit number; otherwise the reason, else empty.
std::wstring TimedCheckArgumentError(std::int32_t sessionCount, std::uint64_t sliceSize)
{
    std::wstring error;
    if (sessionCount < 1 || sessionCount > CSpeedCheck::kMaxTimedSessions)
        error = L"sliceCount must be from 1 to " + std::to_wstring(CSpeedCheck::kMaxTimedSessions);
    else if (sliceSize < 1)
        error = L"sliceSize must be at least 1";
    else if (sliceSize > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) /
                             static_cast<std::uint64_t>(sessionCount))
        error = L"sliceCount times sliceSize is too large";
    if (!error.empty())
        LogErrorLine(L"CSpeedCheck\ttimed check not run: " + error);
    return error;
}

} // namespace

CUploadSpeedCheckResult CSpeedCheck::UploadSpeedCheck(const std::wstring& url, std::int32_t sessionCount,
                                                      std::uint64_t sliceSize)
{
    CUploadSpeedCheckResult result;
    const std::wstring argumentError = TimedCheckArgumentError(sessionCount, sliceSize);
    if (!argumentError.empty()) {
        result.SetErrorMessage(argumentError);
        return result;
    }
    std::string transferId;
    try {
        transferId = CreateUUIDString();
    } catch (const std::exception& error) {
        LogErrorLine(std::string("CSpeedCheck\tno transfer id: ") + error.what());
        result.SetErrorMessage(L"no transfer id could be made");
        return result;
    }
    const std::uint64_t fileSize = static_cast<std::uint64_t>(sessionCount) * sliceSize;
    SpeedCheckDuration elapsed{0};
    if (!GetServerInfo(transferId, url, elapsed))
        return result;
    result.SetElapseGetServerInfoTime(elapsed);
    if (!GetFileInfo(transferId, url, fileSize, elapsed))
        return result;
    result.SetElapseGetFileInfoTime(elapsed);

    const CTolvClock::SteadyTime attachStart = CTolvClock::SteadyNow();
    if (!RunThreads(sessionCount, false,
                    [&](std::int32_t) { AttachFile(transferId, url, fileSize, sliceSize); }))
        IsSuccessTransferFile(false);
    if (!IsSuccessTransferFile())
        return result;
    result.SetElapseAttachFileTime(
        std::chrono::duration_cast<SpeedCheckDuration>(CTolvClock::SteadyNow() - attachStart));
    if (AttachFileCompleted(transferId, url, fileSize, sliceSize, elapsed)) {
        result.SetElapseAttachFileCompletedTime(elapsed);
        result.IsSuccess(true);
    }
    return result;
}

CDownloadSpeedCheckResult CSpeedCheck::DownloadSpeedCheck(const std::wstring& url, std::int32_t sessionCount,
                                                          std::uint64_t sliceSize)
{
    CDownloadSpeedCheckResult result;
    const std::wstring argumentError = TimedCheckArgumentError(sessionCount, sliceSize);
    if (!argumentError.empty()) {
        result.SetErrorMessage(argumentError);
        return result;
    }
    const CTolvClock::SteadyTime start = CTolvClock::SteadyNow();
    if (!RunThreads(sessionCount, false, [&](std::int32_t) { GetFileSlice(url, sliceSize); }))
        IsSuccessTransferFile(false);
    if (IsSuccessTransferFile()) {
        result.IsSuccess(true);
        result.SetElapseDownloadTime(
            std::chrono::duration_cast<SpeedCheckDuration>(CTolvClock::SteadyNow() - start));
    }
    return result;
}

bool CSpeedCheck::GetFileSlice(std::wstring url, std::uint64_t sliceSize)
{
    const CPropertyDataBase& settings = *m_settings;
    if (url.find(L'?') == std::wstring::npos)
        url += L"?";
    url += CTolvCURL::GetFileSizeQueryString(url, 0, sliceSize - 1, false, 0) + L"&_IsDisableIO=true";
    std::int32_t redirects = 0;
    bool fetched = false;
    for (;;) {
        CResponseData response(settings.GetCharset(), settings.IsEncryptMetaData(), settings.GetCryptKey(),
                               settings.GetCryptIV());
        std::unique_ptr<CTolvCURL> client = NewRequest(url, true, MaySendCredentials(url), response);
        client->SetDownloadDataPtr(&response, &CSpeedCheck::SpeedCheckGetFileSlice);
        client->SetTimeOut(0);
        client->SetLowSpeedTimeOut(1, settings.GetLowSpeedTimeoutSecond());
        client->SetLimitRecvSpeed(settings.GetCalculatedLimitRate());
        client->SetKeepAlive(true, 120, 60);
        if (MaySendCredentials(url))
            client->SetHeader(settings.GetCustomHader());
        const CURLcode code = client->Perform();
        if (code == CURLE_OK && response.IsResponseOK()) {
            fetched = true;
            break;
        }
        // The redirect target is asked for as the server named it.
        if (!FollowRedirect(*client, url, redirects))
            break;
    }
    IsSuccessTransferFile(fetched);
    return fetched;
}

std::size_t CSpeedCheck::SpeedCheckAttachFile(char* buffer, std::size_t size, std::size_t count, void* data)
{
    CAttachFileUploadData& body = *static_cast<CAttachFileUploadData*>(data);
    if (size * count == 0 || body.GetSliceSize() == 0)
        return 0;
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(size * count, body.GetSliceSize() - body.GetWrittenSize()));
    std::memset(buffer, 0, length);
    body.IncWrittenSize(length);
    return length;
}

std::size_t CSpeedCheck::SpeedCheckGetFileSlice(char* data, std::size_t size, std::size_t count, void* record)
{
    CResponseData& response = *static_cast<CResponseData*>(record);
    // A good reply's bytes are dropped; a failing one's are kept for reading.
    if (!response.IsResponseOK())
        response.AddResponseData(data, size * count);
    return size * count;
}
