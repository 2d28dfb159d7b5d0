#include "engine/ecm/KeldaECMUploadManagerThread.h"

#include <boost/filesystem.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/FileCheck.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/ecm/CreateKeldaECMUploadFileInfoThread.h"
#include "engine/ecm/KeldaECMUploadScheduleThread.h"
#include "engine/ecm/KeldaECMUploadTransferThread.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/http/TransferError.h"

namespace fs = boost::filesystem;

// The mirroring of one announced item: the folders that its files will be
// registered under.
class CKeldaECMUploadManagerThread::FolderMirror {
public:
    FolderMirror(CKeldaECMUploadManagerThread& job, const std::shared_ptr<CAdditionFileInfo>& item)
        : m_job(job), m_item(item)
    {
        if (const auto upload = std::dynamic_pointer_cast<CAdditionUploadFileInfo>(item)) {
            m_createParentFolder = upload->GetCreateParentFolder();
            m_checkAnotherProcess = upload->IsCheckAnotherProcess();
        }
        m_path = WithoutTrailingSlash(item->GetFilePath());
        const std::wstring basePath = WithoutTrailingSlash(item->GetBasePath());
        m_hasBasePath = !basePath.empty();
        m_base = m_hasBasePath ? basePath : m_path;
        if (m_createParentFolder)
            m_base = ParentFolderOf(m_base);
    }

    // Result: false when a folder could not be created; stopped is set when
    // the job stopped meanwhile.
    bool Run(bool& stopped)
    {
        Log(L" Start\r\n");
        bool folder = false;
        try {
            folder = fs::is_directory(fs::status(Narrow(m_path)));
        } catch (const std::exception&) {
            return UnreadableFolder();
        }
        if (folder)
            return Folder(stopped);
        return File();
    }

private:
    static std::string Narrow(const std::wstring& path) { return WideToUtf8(path); }

    void Log(const std::wstring& tail)
    {
        m_job.WriteLog(LOG_LEVEL_DEBUG, L"CreateFolders - " + m_path + tail, LOG_FLAG_TIME);
    }

    std::wstring Relative(const std::wstring& path) const
    {
        return GetSubDirectory(fs::path(Narrow(m_base)), fs::path(Narrow(path)));
    }

    bool InUse(const std::wstring& path) const { return m_checkAnotherProcess && IsOpenAnotherProcess(path); }

    // A folder that could not be examined: its own path, level by level.
    bool UnreadableFolder()
    {
        if (InUse(m_path)) {
            Log(L"\t" + m_path + L"\tOpen Another Process\r\n");
            return true;
        }
        Log(L"\t" + m_path + L"\r\n");
        return m_job.CreateFolderLevels(Relative(m_path));
    }

    bool Folder(bool& stopped)
    {
        try {
            const fs::path folder(Narrow(m_path));
            Log(L"\troot\r\n");
            if (!m_job.CreateFolder(Relative(m_path)))
                return false;
            if (fs::is_empty(folder)) {
                Log(L"\t" + m_path + L"\r\n");
                return m_job.CreateFolder(Relative(ParentFolderOf(m_path)));
            }
            fs::recursive_directory_iterator entry(folder);
            const fs::recursive_directory_iterator end;
            for (; entry != end; ++entry) {
                if (m_job.Stopped()) {
                    stopped = true;
                    return true;
                }
                const std::wstring path = Utf8ToWide(entry->path().string());
                try {
                    // A link to a folder counts as a folder; the walk does
                    // not follow it.
                    if (!fs::is_directory(fs::status(entry->path())))
                        continue;
                } catch (const std::exception&) {
                    Log(L"\t" + path + L"\t" + Utf8ToWide(entry->path().filename().string()) +
                        L"\tfilesystem error\r\n");
                    continue;
                }
                Log(L"\t" + path + L"\r\n");
                if (!m_job.CreateFolder(Relative(path)))
                    return false;
            }
            return true;
        } catch (const std::exception&) {
            return UnreadableFolder();
        }
    }

    bool File()
    {
        std::uint64_t size = 0;
        bool sizeKnown = true;
        try {
            const fs::path path(Narrow(m_path));
            if (!fs::exists(fs::status(path)))
                return true;
            size = fs::file_size(path);
        } catch (const std::exception&) {
            sizeKnown = false;
        }
        if (sizeKnown && size == 0)
            return true;
        if (InUse(m_path)) {
            Log(L"\tOpen Another Process\r\n");
            return true;
        }
        Log(L"\r\n");
        std::int64_t modified = 0;
        if (sizeKnown)
            GetFileTimes(m_path, nullptr, &modified, nullptr);
        std::wstring integrity;
        // The path is a file, also when its size could not be read.
        if (m_item->CallExcludeFile(m_item->GetTransferURL(), m_path, LastPathComponent(m_path),
                                    std::wstring(), size, modified, false, integrity))
            return true;
        if (!IsReadable(m_path))
            return true;
        // A file announced without a base path needs no folder.
        if (!m_hasBasePath)
            return true;
        return m_job.CreateFolderLevels(Relative(ParentFolderOf(m_path)));
    }

    CKeldaECMUploadManagerThread& m_job;
    std::shared_ptr<CAdditionFileInfo> m_item;
    std::wstring m_path;
    std::wstring m_base;
    bool m_hasBasePath = false;
    bool m_createParentFolder = false;
    bool m_checkAnotherProcess = false;
};

CKeldaECMUploadManagerThread::CKeldaECMUploadManagerThread(
    ITransferJobOwner& owner, std::shared_ptr<CPropertyDataBase> settings,
    std::shared_ptr<CFileInfoList> fileInfoList,
    std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue,
    std::shared_ptr<CAdditionFileInfoQueue> folderCreationQueue, const CSpeedCheckData& speedCheckData,
    std::shared_ptr<CStringTable> stringTable)
    : CUploadManagerThread(owner, std::move(settings), std::move(fileInfoList),
                           std::move(additionFileInfoQueue), speedCheckData, std::move(stringTable)),
      m_folderCreationQueue(std::move(folderCreationQueue))
{
}

CKeldaECMUploadManagerThread::~CKeldaECMUploadManagerThread() = default;

void CKeldaECMUploadManagerThread::Terminate(bool pause)
{
    // The start-up holds the job lock while it mirrors the folders: the
    // queue is ended first, so that the mirroring stops waiting and the
    // stop can take the lock.
    if (m_folderCreationQueue)
        m_folderCreationQueue->Terminate(true);
    CUploadManagerThread::Terminate(pause);
}

bool CKeldaECMUploadManagerThread::Stopped() const
{
    return IsStopRequested() || IsTerminate();
}

bool CKeldaECMUploadManagerThread::CreateFileInfoThread()
{
    if (createFileInfoThread)
        return false;
    // A stop that came during the folder mirroring: no file is to be
    // registered, and the start-up ends at its wait for the first file.
    if (IsStopRequested())
        return true;
    createFileInfoThread = std::make_shared<CCreateKeldaECMUploadFileInfoThread>(this, propertyData);
    return createFileInfoThread->Run();
}

std::shared_ptr<CTransferBaseThread> CKeldaECMUploadManagerThread::NewTransferThread(int index)
{
    return std::make_shared<CKeldaECMUploadTransferThread>(index, this, propertyData, Files().List(),
                                                           &transferQueue);
}

std::shared_ptr<CScheduleBaseThread> CKeldaECMUploadManagerThread::NewScheduleThread()
{
    return std::make_shared<CKeldaECMUploadScheduleThread>(this, propertyData, Files().List(),
                                                           &transferQueue);
}

bool CKeldaECMUploadManagerThread::OpenJob()
{
    if (!BeginJob(L"Upload"))
        return false;
    if (CreateFolders())
        return true;
    WriteLogLine(LOG_LEVEL_BASIC, L"Upload Error - CreateFolders Failed");
    CTransferError error(propertyData->GetRetryTransferCount(), propertyData->GetRetryTransferDelay());
    const std::wstring text = GetString(L"ID_ERRTITLE_WRITE_UPLOAD_ERROR");
    error.SetErrorType(ErrorType::FileAccess);
    error.SetStatusCode(StatusCode(FileAccessCode::DocumentFolder));
    error.SetTitle(text);
    error.SetErrorMessage(text);
    error.SetConfirm(false);
    error.SetErrorFunction(L"CreateFolders");
    SetTransferError(true, error);
    CallbackTransferErrorConfirm(error);
    CallbackTransferError();
    WriteLogLine(LOG_LEVEL_BASIC, L"Upload End");
    return false;
}

bool CKeldaECMUploadManagerThread::BeforeWorkers(CTransferError&, bool repeatRun, bool,
                                                 std::unique_lock<std::mutex>&)
{
    PushMFTStartTransfer(true, repeatRun);
    return true;
}

bool CKeldaECMUploadManagerThread::CreateFolderLevels(const std::wstring& relative)
{
    std::wstring prefix;
    std::wstring::size_type from = 0;
    while (from <= relative.size()) {
        std::wstring::size_type slash = relative.find(L'/', from);
        if (slash == std::wstring::npos)
            slash = relative.size();
        const std::wstring part = relative.substr(from, slash - from);
        from = slash + 1;
        if (part.empty())
            continue;
        prefix = AppendPath(prefix, part);
        if (Stopped())
            return true;
        if (!CreateFolder(prefix))
            return false;
    }
    return true;
}

bool CKeldaECMUploadManagerThread::CreateFolders()
{
    if (Stopped())
        return true;
    const std::int32_t listed = Files().List()->FileInfoListCount();
    for (std::int32_t index = 0; index < listed; ++index) {
        if (Stopped())
            return true;
        const auto file = std::dynamic_pointer_cast<CTransferFileInfo>(Files().List()->GetFileInfo(index));
        if (file && !CreateFolderLevels(file->GetFolderName()))
            return false;
    }
    if (!m_folderCreationQueue || m_folderCreationQueue->Count() < 1)
        return true;
    for (;;) {
        if (Stopped())
            return true;
        const std::shared_ptr<CAdditionFileInfo> item = m_folderCreationQueue->Pop();
        if (!item) {
            // A queue ended without its end marker has nothing more to give.
            if (m_folderCreationQueue->Terminate())
                return true;
            continue;
        }
        if (item->IsTerminate())
            return true;
        bool stopped = Stopped();
        if (!stopped) {
            try {
                if (!FolderMirror(*this, item).Run(stopped))
                    return false;
            } catch (const std::exception& failure) {
                LogErrorLine(L"CreateFolders\t" + item->GetFilePath() + L"\t" + Utf8ToWide(failure.what()));
            }
        }
        if (stopped || Stopped()) {
            // An item a stop came before or in the middle of goes back
            // whole: the job's next run mirrors it from its start.
            m_folderCreationQueue->PushFront(item);
            return true;
        }
    }
}
