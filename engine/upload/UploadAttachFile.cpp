// The attachFile request: one slice to the transfer server as a multipart
// form post, its bytes streamed from the item's open file; with pre-signed
// URLs it carries no bytes and asks for the slice's URL.
#include <algorithm>
#include <chrono>
#include <thread>

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/job/TransferServerRequest.h"
#include "engine/upload/UploadData.h"
#include "engine/upload/UploadManagerThread.h"
#include "engine/upload/UploadSliceRequests.h"
#include "engine/upload/UploadTransferThread.h"
#include "engine/upload/UploadVerbForms.h"

namespace {

using AttachFields = std::vector<std::pair<std::wstring, std::wstring>>;

std::wstring AttachFlag(bool on)
{
    return on ? L"1" : L"0";
}

} // namespace

bool CUploadTransferThread::SendAttachFile(const std::shared_ptr<CUploadTransferItem>& item,
                                           CTransferError& error)
{
    using namespace upload_slice;
    const std::string uniqueId = item->GetUniqueId();
    const std::shared_ptr<CUploadFileInfo> file = upload_slice::ItemFile(*m_job, *item, "SendAttachFile");
    if (!file)
        return false;
    if (!file->IsTransferStart()) {
        file->SetTransferStart(true);
        file->SetStartFileTransferTime(CTolvClock::SteadyNow());
    }
    const SliceCall call = Describe(file, *item);
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring url = SessionUrl(*file);
    const std::wstring localPath = file->GetFilePath();
    const bool disableClientIO = settings.IsDisableClientIO();
    const bool presignedOnly = settings.IsPreSignedUrl() && file->GetViaUrl().empty();
    const std::shared_ptr<CFileSlice> slice = call.slice ? call.slice : std::make_shared<CFileSlice>();
    const auto storeProgress = [&] {
        m_job->CallbackInsertFileInfoDB(file);
        m_job->CallbackInsertFileSliceDB(file, slice);
    };

    error.SetUrl(url);
    error.SetFilePath(localPath);
    DigestKind digestKind = DigestKind::None;
    std::wstring digest;
    if (DigestWanted(settings, *file)) {
        digest = SliceDigest(settings, call, digestKind);
        if (digest.empty()) {
            SetFileFields(error, *file);
            SetDigestFailure(*m_job, error, AgentFailure::SliceDigest, L"attachFile");
            storeProgress();
            return false;
        }
    }

    TransferServerVerb verb = SliceVerb(*file, L"attachFile", url);
    const std::wstring destination = file->GetURL(m_index);
    verb.attemptFields = [&] {
        AttachFields fields = upload_verbs::AttachFileFields(settings, *file, call,
                                                             slice->GetTotalTransferBytes(), destination);
        if (!digest.empty()) {
            fields.emplace_back(L"_integrity_start_offset", UnsignedText(call.start));
            fields.emplace_back(L"_integrity_end_offset", UnsignedText(call.end));
            for (auto& field : DigestFields(digestKind, digest))
                fields.push_back(std::move(field));
        }
        if (settings.IsDisableServerIO())
            fields.emplace_back(L"_disableIO", L"1");
        return fields;
    };
    verb.publicKeyPlace = TransferServerVerb::PublicKeyPlace::AfterPostData;

    std::shared_ptr<CUploadData> upload;
    bool refusedOpen = false;
    verb.prepareAttempt = [&](CTolvCURL& curl, CTransferError& attemptError) {
        const std::int64_t sent = slice->GetTotalTransferBytes();
        LogSliceAttempt(*m_job, uniqueId, call, sent);
        upload = std::make_shared<CUploadData>(m_job, m_curl, file, slice, item, disableClientIO);
        curl.SetPostData(L"_presigngedUrl", AttachFlag(settings.IsPreSignedUrl()), true);
        if (!presignedOnly) {
            curl.SetUploadDataPtr(upload.get(), Upload);
            const std::int64_t partLength = call.length - sent;
            if (!file->IsFolder() && partLength >= 1)
                curl.SetFile(FilePartName(settings, *file), upload.get(), partLength);
            if (!file->IsFolder() && !disableClientIO) {
                if (!item->GetFileHandle().IsOpen()) {
                    SetFileAccessFailure(*m_job, attemptError, FileAccessCode::Open, L"attachFile IsOpen");
                    refusedOpen = true;
                    return false;
                }
                if (!item->Seek(call.start, static_cast<std::uint64_t>(sent))) {
                    SetFileFields(attemptError, *file);
                    SetFileAccessFailure(*m_job, attemptError, FileAccessCode::Read, L"attachFile Seek");
                    return false;
                }
            }
        }
        LogUploadStart(*m_job, *file, call, sent);
        return true;
    };
    verb.afterPerform = [&] {
        if (upload && upload->IsStartTransfer())
            m_job->DecTransferringThreadCount();
    };
    verb.onRedirect = [&] { TakeBackAttemptBytes(*m_job, *file, *slice); };
    verb.verbCodes = [this](std::int32_t code, const CCodeParser&, CTransferError& coded) {
        return upload_verbs::AttachFileCodeRow(*m_job, code, coded);
    };
    verb.httpLogHead = L"sendAttachFile\r\n\r\n";
    verb.lines.transport = [&](const std::wstring& lastUrl, const std::wstring& message) {
        return AttachFileTransportLine(lastUrl, localPath, call, slice->GetTotalTransferBytes(), message);
    };

    const TransferServerReply reply = SendTransferServerRequest(*m_job, verb, error);
    if (!refusedOpen)
        SetFileFields(error, *file);
    else
        error.SetFilePath(localPath);
    if (const std::optional<bool> result = UnacceptedSliceResult(*m_job, reply, upload.get(), error)) {
        storeProgress();
        return *result;
    }

    const std::wstring presignedUrl =
        reply.tags ? reply.tags->GetCodeData(L"file_presignedurl") : std::wstring();
    const std::wstring blockId = reply.tags ? reply.tags->GetCodeData(L"file_blockid") : std::wstring();
    const std::wstring eTag = reply.tags ? reply.tags->GetCodeData(L"file_etag") : std::wstring();
    slice->SetPreSignedUrl(presignedUrl);
    const bool viaFile = !file->GetViaUrl().empty();
    if (!presignedUrl.empty() && !viaFile) {
        if (!blockId.empty()) {
            slice->SetETag(blockId);
            file->SetETag(call.start, blockId);
        }
    } else {
        std::wstring stored = eTag;
        if (!presignedUrl.empty())
            stored.erase(std::remove(stored.begin(), stored.end(), L'"'), stored.end());
        slice->SetEndTransferTime(CTolvClock::SteadyNow());
        slice->SetETag(stored);
        file->SetETag(call.start, stored);
        slice->SetTransferCompleted(true);
        item->Close();
        m_job->CallbackFileSliceCompleted(file, slice);
        if (presignedUrl.empty()) {
            m_job->CallbackInsertCompletedFileSliceDB(file, slice);
            // The server holds the slice: its rows may wait for a batch. The
            // slice that completes the file waits for the signal that
            // follows at once, whose batch stores its rows with the file's
            // as the signal leaves it.
            if (m_uploadJob) {
                if (!SendsSliceByPut(*file) && file->IsTransferCompletedAllFileSlice() &&
                    !file->IsSignalAttachFileCompleted())
                    m_signalSliceRow = slice;
                else
                    m_uploadJob->AnsweredSliceRows().Add(file, slice, m_uploadJob->AnsweredSliceRowLimit());
                return true;
            }
        }
    }
    // The slice that completes a file leaves the file's row to the signal
    // that follows at once (before the server is told), which writes the
    // same row with the file's time: one write of it, not two.
    if (!file->IsTransferCompletedAllFileSlice() || file->IsSignalAttachFileCompleted())
        m_job->CallbackInsertFileInfoDB(file);
    m_job->CallbackInsertFileSliceDB(file, slice);
    return true;
}
