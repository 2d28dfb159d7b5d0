#include "engine/merge/MergeUploadTransferThread.h"

#include <string>
#include <vector>

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/MergeFileSlice.h"
#include "engine/filemodel/MergeUploadFileInfo.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/job/TransferServerRequest.h"
#include "engine/merge/MergeUploadManagerThread.h"
#include "engine/merge/MergeUploadScheduleThread.h"
#include "engine/upload/UploadSliceRequests.h"
#include "engine/upload/UploadVerbForms.h"

CMergeUploadData::CMergeUploadData(CTransferManagerBaseThread* job, std::shared_ptr<CTolvCURL> curl,
                                   std::shared_ptr<CMergeUploadFileInfo> record,
                                   std::shared_ptr<CMergeFileSlice> slice,
                                   std::shared_ptr<CUploadTransferItem> item)
    : CUploadData(job, std::move(curl), record, slice, item, false), m_mergeSlice(std::move(slice)),
      m_start(item ? item->GetTransferStartOffsset() : 0),
      m_bodyLength(record && record->GetFileSliceCount() > 0 && m_mergeSlice ? m_mergeSlice->GetSegmentBytes()
                                                                             : 0),
      m_fileUser(job ? job->GetPropertyData()->GetFileUser() : std::nullopt)
{
}

std::int64_t CMergeUploadData::GetBuffer(unsigned char* buffer, std::int64_t size)
{
    if (size <= 0 || !m_mergeSlice)
        return 0;
    const std::uint64_t position =
        m_start + static_cast<std::uint64_t>(m_mergeSlice->GetTotalTransferBytes());
    const std::int64_t read = m_mergeSlice->GetBuffer(buffer, position, size, m_fileUser, &m_failedMember);
    if (read < 0)
        SetFailedFile();
    return read;
}

std::int64_t CMergeUploadData::BodyLength() const
{
    return m_bodyLength;
}

CMergeUploadTransferThread::CMergeUploadTransferThread(int index, CTransferManagerBaseThread* job,
                                                       std::shared_ptr<CPropertyDataBase> settings,
                                                       std::shared_ptr<CFileInfoList> fileInfoList,
                                                       CTransferQueue* transferQueue)
    : CUploadTransferThread(index, job, std::move(settings), std::move(fileInfoList), transferQueue,
                            DeferredStart{})
{
    StartOrThrow();
}

CMergeUploadTransferThread::~CMergeUploadTransferThread() = default;

std::shared_ptr<CMergeUploadFileInfo> CMergeUploadTransferThread::Record() const
{
    const auto* job = dynamic_cast<const CMergeUploadManagerThread*>(m_job);
    return job ? job->GetMergeUploadFileInfo() : nullptr;
}

std::shared_ptr<CUploadFileInfo>
CMergeUploadTransferThread::ItemFile(const std::shared_ptr<CUploadTransferItem>&)
{
    return Record();
}

void CMergeUploadTransferThread::TakeBackAttempt(const std::shared_ptr<CUploadTransferItem>& item,
                                                 const std::shared_ptr<CUploadFileInfo>& file)
{
    CUploadTransferThread::TakeBackAttempt(item, file);
    if (const auto slice = std::dynamic_pointer_cast<CMergeFileSlice>(
            file->GetFileSliceFromStartOffset(item->GetTransferStartOffsset())))
        slice->InitSubMergeFileSlices();
}

bool CMergeUploadTransferThread::SendAttachFile(const std::shared_ptr<CUploadTransferItem>& item,
                                                CTransferError& error)
{
    using namespace upload_slice;
    const std::shared_ptr<CMergeUploadFileInfo> record = Record();
    if (!record)
        return false;
    if (!record->IsTransferStart()) {
        record->SetTransferStart(true);
        record->SetStartFileTransferTime(CTolvClock::SteadyNow());
    }
    SliceCall call = Describe(record, *item);
    const auto slice = std::dynamic_pointer_cast<CMergeFileSlice>(call.slice);
    const std::string uniqueId = item->GetUniqueId();
    if (!slice) {
        m_job->WriteLogLine(LOG_LEVEL_DEBUG, "SendAttachFile\t" + uniqueId + "\tno merge slice");
        return false;
    }
    call.index = slice->GetPartNumber();
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring url = SessionUrl(*record);
    const std::wstring localPath = record->GetFilePath();
    const auto storeProgress = [&] {
        m_job->CallbackInsertFileInfoDB(record);
        m_job->CallbackInsertFileSliceDB(record, slice);
    };
    error.SetUrl(url);
    error.SetFilePath(localPath);

    TransferServerVerb verb = SliceVerb(*record, L"attachFile", url);
    const std::wstring destination = record->GetURL(m_index);
    verb.attemptFields = [&] {
        upload_verbs::Fields fields = upload_verbs::AttachFileFields(
            settings, *record, call, slice->GetTotalTransferBytes(), destination);
        if (settings.IsDisableServerIO())
            fields.emplace_back(L"_disableIO", L"1");
        fields.emplace_back(L"_merge", L"1");
        fields.emplace_back(L"_mergeFileInfo", slice->GetSubMergeFileSliceInfo());
        return fields;
    };
    verb.publicKeyPlace = TransferServerVerb::PublicKeyPlace::AfterPostData;

    std::shared_ptr<CMergeUploadData> upload;
    verb.prepareAttempt = [&](CTolvCURL& curl, CTransferError&) {
        const std::int64_t sent = slice->GetTotalTransferBytes();
        LogSliceAttempt(*m_job, uniqueId, call, sent);
        upload = std::make_shared<CMergeUploadData>(m_job, m_curl, record, slice, item);
        curl.SetUploadDataPtr(upload.get(), Upload);
        const std::int64_t partLength = upload->BodyLength() - sent;
        if (!record->IsFolder() && partLength >= 1)
            curl.SetFile(FilePartName(settings, *record), upload.get(), partLength);
        LogUploadStart(*m_job, *record, call, sent);
        return true;
    };
    verb.afterPerform = [&] {
        if (upload && upload->IsStartTransfer())
            m_job->DecTransferringThreadCount();
    };
    verb.onRedirect = [&] {
        TakeBackAttemptBytes(*m_job, *record, *slice);
        slice->InitSubMergeFileSlices();
    };
    verb.verbCodes = [this](std::int32_t code, const CCodeParser&, CTransferError& coded) {
        if (code != 11)
            return upload_verbs::AttachFileCodeRow(*m_job, code, coded);
        coded.SetErrorType(ErrorType::AttachFile);
        coded.SetTitle(m_job->GetString(L"ID_ERRTITLE_MERGE_FAIL"));
        coded.SetStatusCode(50011);
        coded.SetErrorMessage(coded.GetResponse());
        coded.SetConfirm(false);
        return true;
    };
    verb.httpLogHead = L"sendAttachFile\r\n\r\n";
    verb.lines.transport = [&](const std::wstring& lastUrl, const std::wstring& message) {
        return AttachFileTransportLine(lastUrl, localPath, call, slice->GetTotalTransferBytes(), message);
    };

    // A member that is not as it was placed fails alone: the slice goes
    // again at once without it.
    const CTransferError fresh = error;
    TransferServerReply reply;
    for (;;) {
        reply = SendTransferServerRequest(*m_job, verb, error);
        const CMergeFileSlice::MemberFailure failed =
            upload ? upload->FailedMember() : CMergeFileSlice::MemberFailure();
        if (reply.quiet || !reply.transportFailed || failed.uniqueId.empty() ||
            !WithdrawMember(*slice, failed))
            break;
        TakeBackAttemptBytes(*m_job, *record, *slice);
        slice->InitSubMergeFileSlices();
        error = fresh;
    }
    SetFileFields(error, *record);
    if (const std::optional<bool> result = UnacceptedSliceResult(*m_job, reply, upload.get(), error)) {
        storeProgress();
        return *result;
    }
    const std::wstring presignedUrl =
        reply.tags ? reply.tags->GetCodeData(L"file_presignedurl") : std::wstring();
    if (!presignedUrl.empty()) {
        // A merged slice travels in the request body; a URL to send it to
        // cannot complete it, so the reply is no answer to it.
        m_job->WriteLogLine(LOG_LEVEL_BASIC, L"attachFile\t" + localPath + L"\t Server script error");
        error.SetErrorType(ErrorType::AttachFile);
        error.SetTitle(m_job->GetString(L"ID_ERRTITLE_SERVER_SCRIPT_ERROR"));
        error.SetStatusCode(ServerCodeBase(ErrorType::AttachFile));
        error.SetErrorMessage(MaskReplySecrets(reply.text));
        error.SetResponse(MaskReplySecrets(reply.text));
        error.SetErrorFunction(L"attachFile");
        storeProgress();
        return false;
    }
    const std::wstring eTag = reply.tags ? reply.tags->GetCodeData(L"file_etag") : std::wstring();
    slice->SetEndTransferTime(CTolvClock::SteadyNow());
    slice->SetETag(eTag);
    record->SetPartETag(call.index, eTag);
    slice->SetTransferCompleted(true);
    item->Close();
    CompleteSlice(record, slice);
    storeProgress();
    return true;
}

bool CMergeUploadTransferThread::WithdrawMember(CMergeFileSlice& slice,
                                                const CMergeFileSlice::MemberFailure& failed)
{
    const auto member =
        std::dynamic_pointer_cast<CUploadFileInfo>(m_fileInfoList->GetFileInfo(failed.uniqueId));
    const auto schedule = std::dynamic_pointer_cast<CMergeUploadScheduleThread>(m_job->GetScheduleThread());
    if (!member || !schedule || slice.WithdrawMember(failed.uniqueId) == 0)
        return false;
    m_job->WriteLogLine(LOG_LEVEL_BASIC, L"AttachFile\t" + member->GetFilePath() +
                                             L"\tnot as it was placed, the slice goes without it");
    schedule->FailMember(member, failed.gone, failed.systemError);
    return true;
}

void CMergeUploadTransferThread::CompleteSlice(const std::shared_ptr<CMergeUploadFileInfo>& record,
                                               const std::shared_ptr<CMergeFileSlice>& slice)
{
    // Posted together once the slice's members are stored: one wake-up of
    // the job thread per slice instead of one per member.
    int completedMembers = 0;
    const CMergeFileSlice::Segments pieces = slice->GetSegmentsInOrder();
    // Looked up together: one hold of the list's lock per slice, not one
    // per member, leaves the schedule worker's erasing room between slices.
    std::vector<std::string> memberIds;
    memberIds.reserve(pieces.size());
    for (const auto& piece : pieces)
        memberIds.push_back(piece->GetUniqueId());
    const std::vector<std::shared_ptr<CFileInfo>> members = m_fileInfoList->GetFileInfos(memberIds);
    std::size_t next = 0;
    for (const auto& piece : pieces) {
        const auto member = std::dynamic_pointer_cast<CTransferFileInfo>(members[next++]);
        if (!member) {
            m_job->WriteLogLine(LOG_LEVEL_DEBUG,
                                "CompleteSlice\t" + piece->GetUniqueId() + "\tErase FileInfo");
            continue;
        }
        const std::shared_ptr<CFileSlice> memberSlice =
            member->GetFileSliceFromStartOffset(piece->GetStartOffset());
        if (memberSlice)
            memberSlice->SetTransferCompleted(true);
        // True for one caller only, also when two senders finish the
        // member's last pieces at once.
        if (member->CheckSignalAttachFileCompleted()) {
            member->SetTransferCompleted(true);
            m_job->PushTransferCompletedId(member->GetUniqueId());
            m_job->CallbackFileTransferCompleted(member);
            ++completedMembers;
        }
        m_job->CallbackInsertFileInfoDB(member);
        if (memberSlice) {
            m_job->CallbackFileSliceCompleted(member, memberSlice);
            m_job->CallbackInsertCompletedFileSliceDB(member, memberSlice);
        }
    }
    m_job->PostTransferCompleted(completedMembers);
    slice->SetTransferCompleted(true);
    m_job->CallbackInsertFileInfoDB(record);
    m_job->CallbackFileSliceCompleted(record, slice);
}
