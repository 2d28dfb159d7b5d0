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
#include "engine/pagejob/PageJobSupport.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/records/RequestJson.h"
#include "engine/records/WebpageDownloadTransferInfo.h"

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <random>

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

// A partial-file name for a new download: "<name>.tlv<n>", n drawn below
// 1000, one that nothing uses yet when such a one is found.
std::wstring GetTlvFileName(const std::wstring& folder, const std::wstring& fileName,
                            const std::optional<LocalUser>& user)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> draw(0, 999);
    std::wstring name;
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = fileName + L".tlv" + std::to_wstring(draw(random));
        if (Look(JoinPath(folder, name), user) == Presence::Absent)
            break;
    }
    return name;
}

// "<stem>(<n>)<extension>": the first n from 1 for which neither the name
// nor its partial files are taken.
std::wstring GetAutoFileName(const std::wstring& folder, const std::wstring& fileName,
                             const std::optional<LocalUser>& user)
{
    const std::wstring::size_type dot = fileName.rfind(L'.');
    const bool hasExtension = dot != std::wstring::npos && dot != 0;
    const std::wstring stem = hasExtension ? fileName.substr(0, dot) : fileName;
    const std::wstring extension = hasExtension ? fileName.substr(dot) : std::wstring();
    for (int number = 1;; ++number) {
        const std::wstring candidate = stem + L"(" + std::to_wstring(number) + L")" + extension;
        if (Look(JoinPath(folder, candidate), user) == Presence::Absent &&
            Look(JoinPath(folder, candidate + L".tlv0"), user) == Presence::Absent)
            return candidate;
    }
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

bool CWebpageDownloadTransferThread::DuplicateFile(std::shared_ptr<CFileInfoList> list,
                                                   std::shared_ptr<CFileInfo> file, bool& resume, bool& cancel)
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
    std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    std::string resumeTransferId;
    std::string resumeRowId;
    if (m_download->UseDb() && list)
        db->GetResumeDownloadFileInfo(m_download->GetDomain(), list, file, resumeTransferId, resumeRowId);
    const bool resumable = !download->IsTempFileSize() && !resumeRowId.empty();

    const std::wstring finalPath = download->GetDownloadFullPath();
    std::wstring folder = download->GetDownloadPath();
    if (!download->GetFolderName().empty())
        folder = JoinPath(folder, download->GetFolderName());
    const std::wstring fileName = download->GetFileName();
    const std::optional<LocalUser>& user = m_settings->GetFileUser();
    const auto freshPartial = [&] { download->SetTolvaneFileName(GetTlvFileName(folder, fileName, user)); };

    const Presence presence = Look(finalPath, user);
    if (presence == Presence::Unknown || (presence == Presence::Absent && !resumable)) {
        freshPartial();
        StoreResumeRecord(file);
        return true;
    }
    const bool exists = presence == Presence::Present;
    const std::wstring originalPath = download->GetOriginalFilePath();
    const std::wstring numberedName = GetAutoFileName(folder, fileName, user);

    std::lock_guard<std::mutex> decisions(m_duplicateMutex);
    if (m_duplicationType == PAGE_ANSWER_CANCEL) {
        cancel = true;
        return true;
    }
    const auto overwrite = [&] {
        freshPartial();
        StoreResumeRecord(file);
        return true;
    };
    const auto numbered = [&] {
        download->SetNewFileName(numberedName);
        download->SetTolvaneFileName(GetTlvFileName(folder, numberedName, m_settings->GetFileUser()));
        StoreResumeRecord(file);
        return true;
    };
    const auto resumeFile = [&] {
        if (download->IsTempFileSize()) {
            freshPartial();
        } else if (m_download->UseDb() && db->LoadDownloadFileInfoByRowId(resumeTransferId, resumeRowId, file)) {
            download->SetResumeTransferId(resumeTransferId);
            download->SetResumeRowId(resumeRowId);
            resume = true;
        } else {
            freshPartial();
        }
        StoreResumeRecord(file);
        return true;
    };

    switch (PageDuplicateRule(m_download->GetDuplicationFile(), m_isAllCheck, m_duplicationType)) {
    case PAGE_ANSWER_RESUME:
        return resumeFile();
    case PAGE_ANSWER_OVERWRITE:
        return overwrite();
    case PAGE_ANSWER_SKIP:
        return false;
    case PAGE_ANSWER_NUMBERED:
        return numbered();
    default:
        return AskUser(download, originalPath, numberedName, resumable, exists, resume, cancel);
    }
}

// Called with the decision lock held: the user sees one question at a time.
bool CWebpageDownloadTransferThread::AskUser(const std::shared_ptr<CDownloadFileInfo>& download,
                                             const std::wstring& originalPath, const std::wstring& numberedName,
                                             bool resumable, bool exists, bool& resume, bool& cancel)
{
    std::wstring folder = download->GetDownloadPath();
    if (!download->GetFolderName().empty())
        folder = JoinPath(folder, download->GetFolderName());
    // Without a usable answer the download goes ahead, and a name that is
    // taken is never replaced unasked: the file gets the numbered name.
    const auto noAnswer = [&] {
        if (exists) {
            download->SetNewFileName(numberedName);
            download->SetTolvaneFileName(GetTlvFileName(folder, numberedName, m_settings->GetFileUser()));
        }
        StoreResumeRecord(download);
        return true;
    };

    std::wstring language;
    std::wstring texts;
    if (m_stringTable) {
        language = m_stringTable->GetLanguage();
        texts = m_stringTable->GetStringTable();
    }
    {
        std::lock_guard<std::mutex> lock(m_askMutex);
        m_askResumeResult.clear();
        m_answered = false;
        m_asking = true;
    }
    const bool sent = Dispatcher()->GetTrayControl().SendOpenAskResumeDialog(
        m_download->GetTrayUserName(), m_download->GetTransferId(), originalPath, numberedName,
        download->GetFileSize(), resumable, language, texts);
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
        download->SetTolvaneFileName(GetTlvFileName(folder, download->GetFileName(), m_settings->GetFileUser()));
        StoreResumeRecord(download);
        return true;
    case PAGE_ANSWER_NUMBERED:
        download->SetNewFileName(numberedName);
        download->SetTolvaneFileName(GetTlvFileName(folder, numberedName, m_settings->GetFileUser()));
        StoreResumeRecord(download);
        return true;
    case PAGE_ANSWER_RESUME: {
        std::string resumeTransferId;
        std::string resumeRowId;
        std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
        if (m_download->UseDb() && m_fileList)
            db->GetResumeDownloadFileInfo(m_download->GetDomain(), m_fileList, download, resumeTransferId,
                                          resumeRowId);
        if (!download->IsTempFileSize() && m_download->UseDb() && !resumeRowId.empty() &&
            db->LoadDownloadFileInfoByRowId(resumeTransferId, resumeRowId, download)) {
            download->SetResumeTransferId(resumeTransferId);
            download->SetResumeRowId(resumeRowId);
            resume = true;
        } else {
            download->SetTolvaneFileName(GetTlvFileName(folder, download->GetFileName(), m_settings->GetFileUser()));
        }
        StoreResumeRecord(download);
        return true;
    }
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
