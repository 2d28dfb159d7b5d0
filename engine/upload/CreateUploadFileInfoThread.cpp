#include "engine/upload/CreateUploadFileInfoThread.h"

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem.hpp>

#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/FileCheck.h"
#include "common/system/ScopedFileUser.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/RefusedFiles.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/upload/UploadEncryptSlice.h"

namespace fs = boost::filesystem;

namespace {

constexpr int kMaxWorkFiles = 1000;

std::wstring Wide(const fs::path& path)
{
    return Utf8ToWide(path.string());
}

std::int64_t SourceModificationTime(const std::wstring& path)
{
    std::int64_t time = 0;
    GetFileTimes(path, nullptr, &time, nullptr);
    return time;
}

struct SkipItem {};

} // namespace

// The work on one announced item: its values, its base folder and the
// records it makes.
class CCreateUploadFileInfoThread::ItemWalk {
public:
    ItemWalk(CCreateUploadFileInfoThread& producer, const std::shared_ptr<CAdditionFileInfo>& item)
        : m_producer(producer), m_job(*producer.m_job), m_item(item)
    {
        const auto upload = std::dynamic_pointer_cast<CAdditionUploadFileInfo>(item);
        if (upload) {
            m_createParentFolder = upload->GetCreateParentFolder();
            m_checkAnotherProcess = upload->IsCheckAnotherProcess();
            if (producer.m_rules.compressByExtension)
                m_compressExtensions = upload->GetCompressExtension();
        }
        m_path = WithoutTrailingSlash(item->GetFilePath());
        m_url = item->GetTransferURL();
        const std::wstring basePath = item->GetBasePath();
        m_hasBasePath = !basePath.empty();
        m_base = m_hasBasePath ? WithoutTrailingSlash(basePath) : m_path;
        if (m_createParentFolder)
            m_base = ParentFolderOf(m_base);
    }

    // False when Entry is to return.
    bool Run()
    {
        Log(L" Start\r\n");
        bool folder = false;
        try {
            folder = fs::is_directory(fs::status(Narrow(m_path)));
        } catch (const std::exception&) {
            PassOverFolder();
            return true;
        }
        if (!folder) {
            AnnouncedFile();
            return true;
        }
        return AnnouncedFolder();
    }

private:
    static std::string Narrow(const std::wstring& path) { return WideToUtf8(path); }

    void Log(const std::wstring& tail) const
    {
        m_job.WriteLog(LOG_LEVEL_DEBUG, m_producer.m_rules.logName + L" - " + m_path + tail, LOG_FLAG_TIME);
    }

    std::wstring SubDirectoryOf(const std::wstring& folder) const
    {
        return GetSubDirectory(fs::path(Narrow(m_base)), fs::path(Narrow(folder)));
    }

    bool OpenInAnotherProcess(const std::wstring& path) const
    {
        return m_checkAnotherProcess && IsOpenAnotherProcess(path);
    }

    // The mode by the name's extension: a listed extension is compressed.
    eTransferMode ModeOf(const std::wstring& path, bool& compressed) const
    {
        compressed = false;
        if (m_compressExtensions.empty())
            return m_item->GetTransferMode();
        const std::wstring name = LastPathComponent(path);
        const std::wstring::size_type dot = name.rfind(L'.');
        std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
        boost::to_lower(extension);
        if (m_compressExtensions.count(WideToUtf8(extension)) == 0)
            return m_item->GetTransferMode();
        compressed = true;
        return TRANSFER_MODE_COMPRESS;
    }

    std::shared_ptr<CUploadFileInfo> NewRecord(eTransferMode mode, const std::wstring& name,
                                               const std::wstring& path, const std::wstring& integrity) const
    {
        auto record = std::dynamic_pointer_cast<CUploadFileInfo>(
            CFileInfoList::CreateUploadFileInfo(mode, m_item->GetEncryptKey(), m_item->GetEncryptIV()));
        record->SetUniqueId(CreateUUIDString());
        record->SetURL(m_url);
        record->SetFileName(name);
        record->SetFilePath(path);
        record->SetIntegrity(integrity);
        record->SetRowId(m_item->GetRowID());
        record->SetControlId(m_item->GetControlId());
        record->SetRootFolderName(m_item->GetRootFolderName());
        record->SetPostData(m_item->GetPostData());
        record->SetYelInfo(m_item->GetYelInfo());
        record->IsSliceTransfer(m_item->IsSliceTransfer());
        return record;
    }

    static void SetEncryptedSize(CUploadFileInfo& record)
    {
        auto* encrypted = dynamic_cast<CEncryptFileInfo*>(&record);
        if (encrypted != nullptr && record.IsCrypt() && record.GetFileSize() != 0)
            encrypted->SetEncryptFileSize(PaddedCipherSize(record.GetFileSize()));
    }

    // A file record (announced or found in a walk). The owner is asked
    // about an announced file without a folder name.
    void AddFile(const std::wstring& path, const std::wstring& name, std::uint64_t size,
                 const std::wstring& folderName, bool announced, bool passOver)
    {
        std::wstring integrity;
        if (m_item->CallExcludeFile(m_url, path, name, announced ? std::wstring() : folderName, size,
                                    passOver ? 0 : SourceModificationTime(path), false, integrity))
            return;
        if (!IsReadable(path))
            return;
        AddReadableFile(path, name, size, folderName, announced, passOver, integrity);
    }

    // A file found in a walk, with its state as the walk read it. It is
    // opened by its wide path, as the upload will open it.
    void AddWalkedFile(const std::wstring& path, const std::wstring& name, const ListedPathState& state,
                       const std::wstring& folderName)
    {
        std::wstring integrity;
        if (m_item->CallExcludeFile(m_url, path, name, folderName, state.size, state.modificationTime, false,
                                    integrity))
            return;
        if (!IsReadable(path, state.type))
            return;
        AddReadableFile(path, name, state.size, folderName, false, false, integrity);
    }

    void AddReadableFile(const std::wstring& path, const std::wstring& name, std::uint64_t size,
                         const std::wstring& folderName, bool announced, bool passOver,
                         const std::wstring& integrity)
    {
        if (CDownloadNameRegistry::Instance()->IsBeingWritten(path)) {
            Log(L"\t" + path + L"\ta download still writes it, not sent\r\n");
            auto record = MakeRefusedUploadRecord(m_url, path, FileAccessRefusal(), m_item->GetRowID(),
                                                  m_item->GetControlId());
            record->SetUniqueId(CreateUUIDString());
            m_job.Files().InsertFileInfo(record);
            return;
        }
        const bool setFolderName = !announced || m_hasBasePath;
        bool compressed = false;
        const eTransferMode mode = ModeOf(path, compressed);
        auto record = NewRecord(mode, name, path, integrity);
        record->SetFileSize(size);
        record->SetCompress(compressed);
        if (setFolderName)
            record->SetFolderName(folderName);
        if (passOver)
            record->IsShouldTransferPass(true);
        else
            SetEncryptedSize(*record);
        m_job.Files().InsertFileInfo(record);
    }

    // A folder record: an empty folder, or the announced path passed over.
    void AddFolder(const std::wstring& path, const std::wstring& folderName, bool passOver)
    {
        const std::wstring name = LastPathComponent(path);
        std::wstring integrity;
        if (m_item->CallExcludeFile(m_url, path, name, folderName, 0, 0, true, integrity))
            return;
        if (passOver && !IsReadable(path))
            return;
        auto record = NewRecord(m_item->GetTransferMode(), name, path, integrity);
        record->SetFolder(true);
        record->SetFolderName(folderName);
        if (passOver)
            record->IsShouldTransferPass(true);
        m_job.Files().InsertFileInfo(record);
    }

    void AnnouncedFile()
    {
        const std::wstring name = LastPathComponent(m_path);
        const std::wstring folderName = SubDirectoryOf(ParentFolderOf(m_path));
        try {
            const fs::path path(Narrow(m_path));
            if (!fs::exists(fs::status(path)))
                return;
            const std::uint64_t size = fs::file_size(path);
            if (size == 0 && !m_producer.m_rules.registersEmptyFiles)
                return;
            if (OpenInAnotherProcess(m_path)) {
                Log(L"\tOpen Another Process\r\n");
                return;
            }
            Log(L"\r\n");
            AddFile(m_path, name, size, folderName, true, false);
        } catch (const std::exception&) {
            // The file could not be examined: it is announced as one the
            // job passes over.
            if (OpenInAnotherProcess(m_path)) {
                Log(L"\tOpen Another Process\r\n");
                return;
            }
            Log(L"\r\n");
            AddFile(m_path, name, 0, folderName, true, true);
        }
    }

    // The announced folder, whole or in part not examinable: one pass-over
    // folder record for it.
    void PassOverFolder()
    {
        if (OpenInAnotherProcess(m_path)) {
            Log(L"\t" + m_path + L"\tOpen Another Process\r\n");
            return;
        }
        Log(L"\t" + m_path + L"\r\n");
        AddFolder(m_path, SubDirectoryOf(m_path), true);
    }

    void EmptyFolder(const std::wstring& path)
    {
        Log(L"\t" + path + L"\r\n");
        AddFolder(path, SubDirectoryOf(ParentFolderOf(path)), false);
    }

    // One entry of the walk; file-system errors end at the entry. Its type,
    // size and time come from one query; anything but a folder or a regular
    // file is an error, as its size cannot be read.
    void WalkedEntry(const fs::path& entry)
    {
        const std::wstring path = Wide(entry);
        const std::wstring name = Wide(entry.filename());
        const auto failed = [&] { Log(L"\t" + path + L"\t" + name + L"\tfilesystem error\r\n"); };
        try {
            const ListedPathState state = ReadListedPathState(entry.string());
            if (state.type == fs::directory_file) {
                if (fs::is_empty(entry))
                    EmptyFolder(path);
                return;
            }
            if (state.type != fs::regular_file)
                return failed();
            if (state.size == 0 && !m_producer.m_rules.registersEmptyFiles)
                return;
            const std::wstring head = L"\t" + path + L"\t" + name;
            if (OpenInAnotherProcess(path)) {
                Log(head + L"\tOpen Another Process\r\n");
                return;
            }
            Log(head + L"\r\n");
            AddWalkedFile(path, name, state, FolderNameOfParent(path));
        } catch (const std::exception&) {
            failed();
        }
    }

    // The folder name of a walked file: its parent's path below the base.
    // A walk meets a folder's files one after the other, so the last
    // answer is kept; each one resolves both paths on the file system.
    const std::wstring& FolderNameOfParent(const std::wstring& path)
    {
        const std::wstring parent = ParentFolderOf(path);
        if (!m_lastParent || *m_lastParent != parent) {
            m_lastParentFolderName = SubDirectoryOf(parent);
            m_lastParent = parent;
        }
        return m_lastParentFolderName;
    }

    // False when Entry is to return.
    bool AnnouncedFolder()
    {
        try {
            const fs::path folder(Narrow(m_path));
            if (fs::is_empty(folder)) {
                EmptyFolder(m_path);
                return true;
            }
            fs::recursive_directory_iterator entry(folder);
            const fs::recursive_directory_iterator end;
            for (;;) {
                if (entry == end)
                    return true;
                if (m_producer.IsTerminate())
                    return Interrupted();
                if (m_job.Files().IsMaxFileError()) {
                    m_producer.IsCreatingFileInfo(false);
                    return false;
                }
                if (!m_producer.WaitForWorkRoom(kMaxWorkFiles, [this] { return m_producer.IsTerminate(); }))
                    return Interrupted();
                WalkedEntry(entry->path());
                ++entry;
            }
        } catch (const std::exception&) {
            PassOverFolder();
            return true;
        }
    }

    // A stop in the middle of the item: it goes back whole, to be started
    // again by whoever takes it next.
    bool Interrupted()
    {
        m_job.PushFrontAdditionFileInfo(m_item);
        m_producer.IsCreatingFileInfo(false);
        return false;
    }

    CCreateUploadFileInfoThread& m_producer;
    CTransferManagerBaseThread& m_job;
    std::shared_ptr<CAdditionFileInfo> m_item;
    std::wstring m_path;
    std::wstring m_url;
    std::wstring m_base;
    bool m_hasBasePath = false;
    std::optional<std::wstring> m_lastParent;
    std::wstring m_lastParentFolderName;
    bool m_createParentFolder = false;
    bool m_checkAnotherProcess = false;
    std::set<std::string> m_compressExtensions;
};

CCreateUploadFileInfoThread::CCreateUploadFileInfoThread(CTransferManagerBaseThread* job,
                                                         std::shared_ptr<CPropertyDataBase> settings)
    : CCreateUploadFileInfoThread(job, std::move(settings), Rules())
{
}

CCreateUploadFileInfoThread::CCreateUploadFileInfoThread(CTransferManagerBaseThread* job,
                                                         std::shared_ptr<CPropertyDataBase> settings,
                                                         Rules rules)
    : CCreateFileInfoBaseThread(job, std::move(settings)), m_rules(std::move(rules))
{
}

CCreateUploadFileInfoThread::~CCreateUploadFileInfoThread() = default;

void CCreateUploadFileInfoThread::FinishAnnouncements(bool notify)
{
    IsCreatingFileInfo(false);
    m_job->IsFinishAdditionFile(true);
    m_job->PostTransferCompleted(false);
    if (notify)
        m_job->Files().NotifyFirstFileInfo();
}

void CCreateUploadFileInfoThread::Entry()
{
    for (;;) {
        IsCreatingFileInfo(false);
        if (IsTerminate())
            return;
        if (!WaitForWorkRoom(kMaxWorkFiles, [this] { return IsTerminate(); }))
            return;
        const std::shared_ptr<CAdditionFileInfo> item = m_job->PopAdditionFileInfo();
        IsCreatingFileInfo(true);
        if (!item) {
            IsCreatingFileInfo(false);
            if (IsTerminate())
                return;
            // The pop waits for a record or the queue's stop: an empty
            // record without the stop is passed over.
            if (!m_job->IsTerminateAdditionFileInfoQueue())
                continue;
            FinishAnnouncements(IsCreatedFileInfo());
            return;
        }
        if (item->IsTerminate()) {
            FinishAnnouncements(true);
            return;
        }
        if (IsTerminate()) {
            m_job->PushFrontAdditionFileInfo(item);
            IsCreatingFileInfo(false);
            return;
        }
        if (m_job->Files().IsMaxFileError()) {
            IsCreatingFileInfo(false);
            m_job->IsFinishAdditionFile(true);
            m_job->ClearAdditionFileInfo();
            m_job->PostTransferCompleted(false);
            m_job->Files().NotifyFirstFileInfo();
            return;
        }
        m_created.Set(true);
        if (!ProcessItem(item))
            return;
    }
}

bool CCreateUploadFileInfoThread::ProcessItem(const std::shared_ptr<CAdditionFileInfo>& item)
{
    // What the item names is walked with the rights of the user the job is for.
    CScopedFileUser asUser(m_job->GetPropertyData()->GetFileUser());
    if (!asUser.Ok())
        return true;
    try {
        return ItemWalk(*this, item).Run();
    } catch (const std::exception& failure) {
        LogErrorLine(m_rules.logName + L"\t" + item->GetFilePath() + L"\t" + Utf8ToWide(failure.what()));
        return true;
    }
}
