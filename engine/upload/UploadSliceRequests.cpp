#include "engine/upload/UploadSliceRequests.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/TolvIntegrity.h"
#include "engine/http/TransferError.h"
#include "engine/http/UrlText.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/job/TransferServerRequest.h"
#include "engine/upload/UploadData.h"

namespace upload_slice {

SliceCall Describe(const std::shared_ptr<CUploadFileInfo>& file, const CUploadTransferItem& item)
{
    SliceCall call;
    call.file = file;
    call.start = item.GetTransferStartOffsset();
    call.end = item.GetTransferEndOffset();
    call.slice = file->GetFileSliceFromStartOffset(call.start);
    if (file->GetFileSize() != 0) {
        call.length = static_cast<std::int64_t>(call.end - call.start + 1);
        const std::int64_t sliceSize = file->GetSliceSize();
        call.index = sliceSize > 0
                         ? static_cast<std::int32_t>(call.start / static_cast<std::uint64_t>(sliceSize) + 1)
                         : 1;
    }
    return call;
}

DigestKind DigestKindOf(const std::wstring& setting)
{
    const std::wstring kind = boost::to_lower_copy(setting);
    if (kind == L"crc32")
        return DigestKind::Crc32;
    if (kind == L"md5")
        return DigestKind::Md5;
    if (kind == L"sha1")
        return DigestKind::Sha1;
    return DigestKind::None;
}

bool DigestWanted(const CPropertyDataBase& settings, const CUploadFileInfo& file)
{
    return !file.IsFolder() && file.GetFileSize() != 0 && !settings.IsDisableClientIO() &&
           !settings.GetIntegritySlice().empty();
}

std::wstring SliceDigest(const CPropertyDataBase& settings, const SliceCall& call, DigestKind& kind)
{
    kind = DigestKindOf(settings.GetIntegritySlice());
    std::wstring path = call.file->GetFilePath();
    std::uint64_t from = call.start;
    if (call.file->IsCrypt()) {
        const auto encrypted = std::dynamic_pointer_cast<CEncryptFileSlice>(call.slice);
        path = encrypted ? encrypted->GetEncryptFilePath() : std::wstring();
        from = 0;
    }
    if (path.empty() || call.length <= 0)
        return std::wstring();
    const CTolvIntegrity integrity(path, settings.FileUserFor(path));
    const auto length = static_cast<std::uint64_t>(call.length);
    std::wstring digest;
    switch (kind) {
    case DigestKind::Crc32:
        digest = integrity.GetCRC32(from, length, kDigestBlock);
        break;
    case DigestKind::Md5:
        digest = integrity.GetMD5(from, length, kDigestBlock);
        break;
    case DigestKind::Sha1:
        digest = integrity.GetSHA1(from, length, kDigestBlock);
        break;
    case DigestKind::None:
        break;
    }
    if (!digest.empty() && call.slice)
        call.slice->SetIntegrityValue(digest);
    return digest;
}

std::vector<std::pair<std::wstring, std::wstring>> DigestFields(DigestKind kind, const std::wstring& digest)
{
    return {{L"_crc32", kind == DigestKind::Crc32 ? digest : std::wstring()},
            {L"_md5", kind == DigestKind::Md5 ? digest : std::wstring()},
            {L"_sha1", kind == DigestKind::Sha1 ? digest : std::wstring()}};
}

void TakeBackAttemptBytes(CTransferManagerBaseThread& job, CUploadFileInfo& file, CFileSlice& slice)
{
    const std::int64_t bytes = slice.GetTransferBytes();
    if (bytes <= 0)
        return;
    file.DecTransferBytes(static_cast<std::uint64_t>(bytes));
    slice.DecTotalTransferBytes(bytes);
    job.DecTransferTotalBytes(static_cast<std::uint64_t>(bytes));
    slice.SetTransferBytes(0);
}

void SetFileFields(CTransferError& error, const CUploadFileInfo& file)
{
    error.SetFilename(file.GetFileName());
    error.SetUniqueId(file.GetUniqueId());
    error.SetFilePath(file.GetFilePath());
}

void SetDigestFailure(CTransferManagerBaseThread& job, CTransferError& error, AgentFailure digest,
                      const std::wstring& function)
{
    error.SetAgentFailure(digest);
    error.SetTitle(job.GetString(L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL"));
    error.SetResponse(error.GetErrorMessage());
    error.SetConfirm(false);
    error.SetErrorFunction(function);
}

void SetFileAccessFailure(CTransferManagerBaseThread& job, CTransferError& error, FileAccessCode code,
                          const std::wstring& function)
{
    error.SetErrorType(ErrorType::FileAccess);
    error.SetTitle(job.GetString(L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL"));
    error.SetStatusCode(StatusCode(code));
    error.SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE);
    error.SetResponse(FILE_ACCESS_ERROR_MESSAGE);
    error.SetConfirm(false);
    error.IsStopRetryTransfer(true);
    error.SetErrorFunction(function);
}

void SetReadFailure(CTransferManagerBaseThread& job, CTransferError& error, const std::wstring& function)
{
    error.SetErrorType(ErrorType::FileAccess);
    error.SetTitle(job.GetString(L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL"));
    error.SetStatusCode(StatusCode(FileAccessCode::Read));
    error.SetErrorMessage(job.GetString(L"ID_MSG_ACCESS_DENIED"));
    error.SetConfirm(false);
    error.IsStopRetryTransfer(true);
    error.SetErrorFunction(function);
}

std::shared_ptr<CUploadFileInfo> ItemFile(CTransferManagerBaseThread& job, const CUploadTransferItem& item,
                                          const std::string& call)
{
    const std::string uniqueId = item.GetUniqueId();
    auto file = std::dynamic_pointer_cast<CUploadFileInfo>(job.Files().GetFileInfo(uniqueId));
    if (!file)
        job.WriteLogLine(LOG_LEVEL_DEBUG, call + "\t" + uniqueId + "\tErase FileInfo");
    return file;
}

std::wstring FilePartName(const CPropertyDataBase& settings, const CUploadFileInfo& file)
{
    return PartName(settings, file.GetFilePath());
}

std::wstring PartName(const CPropertyDataBase& settings, const std::wstring& path)
{
    if (!settings.IsHideClientPath())
        return path;
    const std::wstring::size_type slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

void LogSliceAttempt(CTransferManagerBaseThread& job, const std::string& uniqueId, const SliceCall& call,
                     std::int64_t sent)
{
    job.WriteLogLine(LOG_LEVEL_DEBUG, Utf8ToWide(uniqueId) + L" StartOffset : " +
                                          std::to_wstring(call.start) + L" EndOffset : " +
                                          std::to_wstring(call.end) + L" transferBytes : " +
                                          std::to_wstring(sent) + L" - Upload");
}

void LogUploadStart(CTransferManagerBaseThread& job, const CUploadFileInfo& file, const SliceCall& call,
                    std::int64_t sent)
{
    job.WriteLogLine(LOG_LEVEL_BASIC, L"AttachFile\t" + file.GetFilePath() + L"\t" +
                                          std::to_wstring(file.GetFileSize()) + L"\tstartOffset: " +
                                          std::to_wstring(call.start + static_cast<std::uint64_t>(sent)) +
                                          L"\tendOffset: " + std::to_wstring(call.end) + L"\tUpload Start");
}

std::wstring AttachFileTransportLine(const std::wstring& url, const std::wstring& localPath,
                                     const SliceCall& call, std::int64_t sent, const std::wstring& message)
{
    return url + L"\t" + localPath + L"\tstartOffset: " +
           std::to_wstring(call.start + static_cast<std::uint64_t>(sent)) + L"\tendOffset: " +
           std::to_wstring(call.end) + L"\t" + message + L"\tattachFile Failed\r\n";
}

std::optional<bool> UnacceptedSliceResult(CTransferManagerBaseThread& job, const TransferServerReply& reply,
                                          const CUploadData* upload, CTransferError& error)
{
    if (reply.quiet)
        return true;
    if (reply.transportFailed && upload && upload->GetFailedFile())
        SetReadFailure(job, error, L"attachFile");
    if (!reply.success)
        return false;
    return std::nullopt;
}

} // namespace upload_slice
