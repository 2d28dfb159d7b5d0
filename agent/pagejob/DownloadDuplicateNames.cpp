// What a page download does with a file whose name is taken at its final
// path, or that another transfer already partly downloaded: the request's
// policy decides, or the desktop user through the tray's question.

#include "agent/pagejob/WebpageDownloadTransferThread.h"

#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "common/json/JsonParse.h"
#include "common/settings/DuplicationFile.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/ScopedFileUser.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/DownloadLeftovers.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadFolder.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/records/RequestJson.h"
#include "engine/records/WebpageDownloadTransferInfo.h"

#include <boost/filesystem/operations.hpp>

#include <chrono>

namespace {

// Each five seconds without an answer the job checks that a tray still
// runs to give one.
constexpr std::chrono::seconds kAnswerCheck(5);

enum class Presence { Absent, Present, Unknown };

// Looked at with the rights of the user the download is for.
Presence Look(const std::wstring& path, const std::optional<LocalUser>& user)
{
    CScopedFileUser asUser(user);
    if (!asUser.Ok())
        return Presence::Unknown;
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::symlink_status(WideToUtf8(path), error);
    if (status.type() == boost::filesystem::file_not_found)
        return Presence::Absent;
    if (error)
        return Presence::Unknown;
    return Presence::Present;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty())
        return name;
    return folder.back() == L'/' ? folder + name : folder + L"/" + name;
}

} // namespace

void CWebpageDownloadTransferThread::StoreResumeRecord(const std::shared_ptr<CFileInfo>& file)
{
    if (m_download->UseDb())
        CTransferInfoDBManager::Instance()->InsertDownloadResumeFileInfo(m_download->GetTransferId(),
                                                                         m_download->GetDomain(), file);
}

void CWebpageDownloadTransferThread::SetAskResumeResult(const std::wstring& answer)
{
    std::lock_guard<std::mutex> lock(m_askMutex);
    // Only an answer to the question being asked counts; a stray one from
    // an earlier question is dropped.
    if (!m_asking)
        return;
    m_askResumeResult = answer;
    m_answered = true;
    m_askCondition.notify_all();
}

void CWebpageDownloadTransferThread::ConditionNotify()
{
    std::lock_guard<std::mutex> lock(m_askMutex);
    m_askCondition.notify_all();
}

bool CWebpageDownloadTransferThread::WaitForAnswer()
{
    std::unique_lock<std::mutex> lock(m_askMutex);
    for (;;) {
        if (m_askCondition.wait_for(lock, kAnswerCheck, [this] { return m_answered || m_askStopped; }))
            return m_answered && !m_askStopped;
        lock.unlock();
        const bool trayRuns = Dispatcher()->GetTrayControl().IsExistProcess(m_download->GetTrayUserName());
        lock.lock();
        if (!trayRuns)
            return m_answered && !m_askStopped;
    }
}

bool CWebpageDownloadTransferThread::TakeOfferedPartial(const std::shared_ptr<CDownloadFileInfo>& download,
                                                        const std::wstring& folder, const std::wstring& name,
                                                        const std::wstring& offered)
{
    if (offered.empty() || !m_partialNames.Holds(offered))
        return false;
    const std::wstring fileName =
        Utf8ToWide(boost::filesystem::path(WideToUtf8(offered)).filename().string());
    if (fileName.rfind(name + L".tlv", 0) != 0 || JoinPath(folder, fileName) != offered)
        return false;
    const std::wstring before = download->GetTolvaneFileName();
    download->SetTolvaneFileName(fileName);
    // The earlier bytes count for nothing now: the file starts afresh in it.
    const CDownloadFolder at(download->GetDownloadPath(), *m_settings, false);
    if (download->GetTolvaneFilePath() != offered || !at.IsOpen() ||
        (at.Exists(offered) && !at.Remove(offered))) {
        download->SetTolvaneFileName(before);
        return false;
    }
    return true;
}

void CWebpageDownloadTransferThread::DropPassedOverPartial(const std::shared_ptr<CDownloadFileInfo>& download,
                                                           const EarlierPartial& earlier)
{
    if (!earlier.Found() || download->GetTolvaneFilePath() == earlier.partialPath)
        return;
    const CDownloadFolder at(download->GetDownloadPath(), *m_settings, false);
    if (at.IsOpen() && at.Exists(earlier.partialPath) && !at.Remove(earlier.partialPath))
        LogPageJobError(L"CWebpageDownloadTransferThread", m_download->GetTransferId(),
                        L"the earlier partial file " + earlier.partialPath + L" could not be removed");
    if (m_download->UseDb())
        CTransferInfoDBManager::Instance()->RemoveDownloadResumeFileInfos({earlier.partialPath});
}

bool CWebpageDownloadTransferThread::FreshPartial(const std::shared_ptr<CDownloadFileInfo>& download,
                                                  const std::wstring& folder, const std::wstring& name,
                                                  const std::wstring& offered)
{
    if (TakeOfferedPartial(download, folder, name, offered))
        return true;
    const std::wstring partial = m_partialNames.Reserve(folder, name, m_settings->GetFileUser());
    if (partial.empty()) {
        LogPageJobError(L"CWebpageDownloadTransferThread", m_download->GetTransferId(),
                        L"no free partial name for " + JoinPath(folder, name) + L", the file fails");
        download->IsWithoutPartialName(true);
        return false;
    }
    download->SetTolvaneFileName(partial);
    return true;
}

bool CWebpageDownloadTransferThread::NumberedTarget(const std::shared_ptr<CDownloadFileInfo>& download,
                                                    const std::wstring& folder)
{
    std::wstring target;
    std::wstring partial;
    if (!m_partialNames.ReserveTarget(folder, download->GetFileName(), target, partial,
                                      m_settings->GetFileUser())) {
        LogPageJobError(L"CWebpageDownloadTransferThread", m_download->GetTransferId(),
                        L"no free partial name for " + JoinPath(folder, download->GetFileName()) +
                            L", the file fails");
        download->IsWithoutPartialName(true);
        return false;
    }
    download->SetNewFileName(target);
    download->SetTolvaneFileName(partial);
    return true;
}

bool CWebpageDownloadTransferThread::ResumeEarlier(const std::shared_ptr<CDownloadFileInfo>& download,
                                                   const std::wstring& folder,
                                                   const std::string& earlierTransferId,
                                                   const std::string& earlierRowId,
                                                   const std::wstring& offered, bool& resume)
{
    if (!download->IsTempFileSize() && m_download->UseDb() &&
        ContinueEarlierDownload(earlierTransferId, earlierRowId, download) == EarlierDownload::Continued) {
        resume = true;
        return true;
    }
    return FreshPartial(download, folder, download->GetFileName(), offered);
}

bool CWebpageDownloadTransferThread::DuplicateFile(std::shared_ptr<CFileInfoList> list,
                                                   std::shared_ptr<CFileInfo> file, bool& resume,
                                                   bool& cancel)
{
    auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file);
    if (!download)
        return true;
    {
        std::lock_guard<std::mutex> lock(m_duplicateMutex);
        if (m_duplicationType == PAGE_ANSWER_CANCEL) {
            cancel = true;
            return true;
        }
    }
    // Never the partial file of a download that still runs.
    const CEarlierPartialClaim earlier(m_download->UseDb() && list, m_download->GetDomain(), list, download,
                                       m_partialNames);
    const bool goesAhead = DecideNames(download, earlier.Earlier(), resume, cancel);
    if (goesAhead && !cancel)
        DropPassedOverPartial(download, earlier.Earlier());
    return goesAhead;
}

bool CWebpageDownloadTransferThread::DecideNames(const std::shared_ptr<CDownloadFileInfo>& download,
                                                 const EarlierPartial& earlier, bool& resume, bool& cancel)
{
    const std::shared_ptr<CFileInfo> file = download;
    const std::string& resumeTransferId = earlier.transferId;
    const std::string& resumeRowId = earlier.rowId;
    const bool resumable = !download->IsTempFileSize() && !resumeRowId.empty();

    const std::wstring finalPath = download->GetDownloadFullPath();
    std::wstring folder = download->GetDownloadPath();
    if (!download->GetFolderName().empty())
        folder = JoinPath(folder, download->GetFolderName());
    const std::wstring fileName = download->GetFileName();
    const std::optional<LocalUser>& user = m_settings->GetFileUser();
    // The empty file that held the final name for a run that died beside
    // its partial file is that run's, not the user's.
    if (resumable && RemoveLeftPlaceholder(download->GetDownloadPath(), finalPath, earlier.partialPath,
                                           user) == LeftPlaceholder::Removed)
        ForgetHeldFinalNames({earlier.partialPath});

    const Presence presence = Look(finalPath, user);
    // The empty file another download of this agent holds the name with is
    // no file of the user's: a question is about that unfinished download.
    const std::optional<NameHolder> holder =
        presence == Presence::Present
            ? DownloadHoldingName(download->GetDownloadPath(), finalPath, m_download->GetTransferId(), user)
            : std::nullopt;
    if (presence == Presence::Present && !holder)
        m_leftovers.NoteUserFile(finalPath);
    if (presence == Presence::Unknown || (presence == Presence::Absent && !resumable)) {
        if (!FreshPartial(download, folder, fileName, earlier.partialPath))
            return false;
        StoreResumeRecord(file);
        return true;
    }
    const bool exists = presence == Presence::Present;
    const std::wstring originalPath = download->GetOriginalFilePath();
    // Numbered only when something is at the final path.
    const std::wstring numberedName =
        exists ? CDownloadNameRegistry::Instance()->FreeNumberedName(folder, fileName, user) : fileName;

    std::lock_guard<std::mutex> decisions(m_duplicateMutex);
    if (m_duplicationType == PAGE_ANSWER_CANCEL) {
        cancel = true;
        return true;
    }
    const auto stored = [&](bool goesAhead) {
        if (goesAhead)
            StoreResumeRecord(file);
        return goesAhead;
    };

    switch (PageDuplicateRule(m_download->GetDuplicationFile(), m_isAllCheck, m_duplicationType)) {
    case PAGE_ANSWER_RESUME:
        return stored(
            ResumeEarlier(download, folder, resumeTransferId, resumeRowId, earlier.partialPath, resume));
    case PAGE_ANSWER_OVERWRITE:
        return stored(FreshPartial(download, folder, fileName, earlier.partialPath));
    case PAGE_ANSWER_SKIP:
        return false;
    case PAGE_ANSWER_NUMBERED:
        return stored(NumberedTarget(download, folder));
    default: {
        // With nothing of the user's at the final path the question is about
        // an unfinished download, and shows what it has received.
        std::optional<std::uint64_t> received;
        if (holder)
            received = CTransferInfoDBManager::Instance()
                           ->StoredPartialBytes(holder->transferId, holder->partialPath)
                           .value_or(0);
        else if (!exists)
            received = CTransferInfoDBManager::Instance()
                           ->StoredPartialBytes(resumeTransferId, earlier.partialPath)
                           .value_or(0);
        return AskUser(download, originalPath, numberedName, resumable, exists, received, resumeTransferId,
                       resumeRowId, earlier.partialPath, resume, cancel);
    }
    }
}

bool CWebpageDownloadTransferThread::TrayServesRequester()
{
    const std::int64_t uid = m_download->GetRequesterUid();
    LocalUser requester;
    requester.uid = static_cast<uid_t>(uid);
    return uid < 0 || requester.ActsAsProcess() ||
           Dispatcher()->GetTrayControl().ServesUser(m_download->GetTrayUserName(), requester.uid);
}

// Called with the decision lock held: the user sees one question at a time.
bool CWebpageDownloadTransferThread::AskUser(const std::shared_ptr<CDownloadFileInfo>& download,
                                             const std::wstring& originalPath,
                                             const std::wstring& numberedName, bool resumable, bool exists,
                                             std::optional<std::uint64_t> receivedBytes,
                                             const std::string& resumeTransferId,
                                             const std::string& resumeRowId, const std::wstring& offered,
                                             bool& resume, bool& cancel)
{
    std::wstring folder = download->GetDownloadPath();
    if (!download->GetFolderName().empty())
        folder = JoinPath(folder, download->GetFolderName());
    // Without a usable answer the download goes ahead, and a name that is
    // taken is never replaced unasked: the file gets the numbered name.
    const auto stored = [&](bool goesAhead) {
        if (goesAhead)
            StoreResumeRecord(download);
        return goesAhead;
    };
    const auto noAnswer = [&] {
        return stored(exists ? NumberedTarget(download, folder)
                             : FreshPartial(download, folder, download->GetFileName(), offered));
    };

    std::wstring language;
    std::wstring texts;
    if (m_stringTable) {
        language = m_stringTable->GetLanguage();
        texts = m_stringTable->GetStringTable();
    }
    // Without a tray of the requester's there is nobody to ask.
    if (!TrayServesRequester())
        return noAnswer();
    {
        std::lock_guard<std::mutex> lock(m_askMutex);
        m_askResumeResult.clear();
        m_answered = false;
        m_asking = true;
    }
    const bool sent = Dispatcher()->GetTrayControl().SendOpenAskResumeDialog(
        m_download->GetTrayUserName(), m_download->GetTransferId(), originalPath, numberedName,
        download->GetFileSize(), resumable, language, texts, receivedBytes);
    const bool answered = sent && WaitForAnswer();
    std::wstring text;
    {
        std::lock_guard<std::mutex> lock(m_askMutex);
        m_asking = false;
        text = m_askResumeResult;
    }
    if (!answered || text.empty())
        return noAnswer();
    WDocument answer;
    if (!ParseJson(answer, text) || !answer.IsObject())
        return noAnswer();
    m_isAllCheck = JsonValueToBool(JsonMember(answer, L"isCheckAll"), false);
    m_duplicationType = static_cast<std::int32_t>(JsonValueToUIntmax_t(JsonMember(answer, L"type"), 0));
    if (m_isAllCheck && m_download->UseDb())
        CTransferInfoDBManager::Instance()->InsertDuplicationInfo(m_download->GetTransferId(), true,
                                                                  m_duplicationType);
    switch (m_duplicationType) {
    case PAGE_ANSWER_OVERWRITE:
        return stored(FreshPartial(download, folder, download->GetFileName(), offered));
    case PAGE_ANSWER_NUMBERED:
        return stored(NumberedTarget(download, folder));
    case PAGE_ANSWER_RESUME:
        return stored(ResumeEarlier(download, folder, resumeTransferId, resumeRowId, offered, resume));
    case PAGE_ANSWER_SAVE_AS:
        download->SetNewFileName(RequestText(answer, L"newFileName"));
        download->SetDownloadPath(RequestText(answer, L"filePath"));
        download->SetFolderName(L"");
        StoreResumeRecord(download);
        return true;
    case PAGE_ANSWER_SKIP:
        return false;
    case PAGE_ANSWER_CANCEL:
        cancel = true;
        Dispatcher()->PushTerminateWebpageDownload(m_download);
        return true;
    default:
        return noAnswer();
    }
}
