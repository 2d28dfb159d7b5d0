/*
 * Carries a page request's values into the settings and the database, and settles which answer
 * applies to a duplicate file. The functions keep no state: the settings and the text table are
 * changed in the caller's own objects. The domain functions find a row by domain, resume id, user
 * text and direction, so recording and removing must form the user text alike, through
 * ResumeListUser.
 */
#include "engine/pagejob/PageJobSupport.h"

#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/LogExcerpt.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/records/TransferBaseInfo.h"

void LogPageJobError(const wchar_t* jobName, const std::string& transferId, const std::wstring& text)
{
    LogErrorLine(std::wstring(jobName) + L"\t" + Utf8ToWide(LogExcerpt(transferId)) + L"\t" + text);
}

// Takes effect only under the automatic setting. Slice size and session count are judged
// separately, and one of 0 or less leaves the setting as it was: an upload with slice 1048576 and
// 0 sessions changes just the upload slice size.
void ApplyRequestSlicing(CPropertyDataBase& settings, const CTransferBaseInfo& request, bool upload)
{
    if (!settings.GetAutoSetting())
        return;
    const std::int64_t slice = request.GetSliceSize();
    const std::int32_t sessions = request.GetSessionCount();
    if (slice > 0 && upload)
        settings.SetUploadSliceSize(slice);
    else if (slice > 0)
        settings.SetDownloadSliceSize(slice);
    if (sessions > 0 && upload)
        settings.SetUploadSessionCount(sessions);
    else if (sessions > 0)
        settings.SetDownloadSessionCount(sessions);
}

void ApplyPageTransferSettings(CPropertyDataBase& settings, const CTransferBaseInfo& request,
                               bool virtualTransfer)
{
    settings.SetSocketTimeoutSecond(request.GetSocketTimeoutSecond());
    settings.SetSocketTimeoutSecondsPerBytes(request.GetSocketTimeoutSecondsPerBytes());
    settings.SetSocketTimeoutBytes(request.GetSocketTimeoutBytes());
    // These are only ever switched on here; without virtualTransfer they keep the values the
    // settings came with.
    if (virtualTransfer) {
        settings.IsDisableClientIO(true);
        settings.IsDisableServerIO(true);
        settings.IsDisableDB(true);
    }
}

// Returns 0 when no answer applies. Policy and remembered answer are tested together, in the order
// resume, overwrite, skip, numbered, so the earlier one wins where they differ: an overwrite
// policy with resume remembered gives resume.
std::int32_t PageDuplicateRule(eDuplicationFile policy, bool answerForAll, std::int32_t remembered)
{
    // A remembered answer counts under the confirm policy only if it was given for all files.
    if (!answerForAll && policy == DUPLICATION_FILE_CONFIRM)
        return 0;
    if (policy == DUPLICATION_FILE_RELAY || remembered == PAGE_ANSWER_RESUME)
        return PAGE_ANSWER_RESUME;
    if (policy == DUPLICATION_FILE_OVERWRITE || remembered == PAGE_ANSWER_OVERWRITE)
        return PAGE_ANSWER_OVERWRITE;
    if (policy == DUPLICATION_FILE_NOSEND || remembered == PAGE_ANSWER_SKIP)
        return PAGE_ANSWER_SKIP;
    if (policy == DUPLICATION_FILE_NUMBERING || remembered == PAGE_ANSWER_NUMBERED)
        return PAGE_ANSWER_NUMBERED;
    return 0;
}

void LoadPageTexts(std::shared_ptr<CStringTable>& table, const std::wstring& language,
                   const std::wstring& resource)
{
    // The table is made once, in the caller's pointer; an empty resource leaves its texts
    // untouched.
    if (!table)
        table = std::make_shared<CStringTable>();
    if (!resource.empty())
        table->SetStringTable(language, resource);
}

void RecordPageDomain(const CTransferBaseInfo& request, const WValue* files, const wchar_t* noFiles)
{
    // No row is kept without a domain: the files are not written out for
    // nothing (100,000 of them are tens of megabytes as wide text).
    if (request.GetDomain().empty())
        return;
    // noFiles is read only when files is null, and must then be a valid string.
    RecordPageDomainText(request, files ? WriteJson(*files) : std::wstring(noFiles));
}

std::wstring ResumeListUser(std::int64_t requesterUid)
{
    // A negative uid means no user and gives empty text, while 0 is a user like others and gives
    // "0".
    return requesterUid < 0 ? std::wstring() : std::to_wstring(requesterUid);
}

void RecordPageDomainText(const CTransferBaseInfo& request, const std::wstring& files)
{
    CTransferInfoDBManager::Instance()->InsertDomainInfo(
        request.GetDomain(), request.GetTransferId(), files, request.GetResumeId(),
        ResumeListUser(request.GetRequesterUid()), request.IsUpload());
}

// The user's row goes whatever transfer it names. The row kept under no user goes too, but only if
// it names this request's transfer, so that another transfer's row stays.
void RemovePageDomain(const CTransferBaseInfo& request)
{
    std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
    const std::wstring user = ResumeListUser(request.GetRequesterUid());
    database->RemoveDomainInfo(request.GetDomain(), request.GetResumeId(), user, request.IsUpload());
    // Without a user the removal above was already that of the row under no user.
    if (user.empty())
        return;
    std::string transferId;
    std::wstring files;
    if (database->GetDomainInfo(request.GetDomain(), transferId, files, request.GetResumeId(), std::wstring(),
                                request.IsUpload()) &&
        transferId == request.GetTransferId())
        database->RemoveDomainInfo(request.GetDomain(), request.GetResumeId(), std::wstring(),
                                   request.IsUpload());
}
