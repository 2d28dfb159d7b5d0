#include "common/log/TolvTransferLog.h"

#include "common/log/LogFolder.h"
#include "common/log/TolvLogFile.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/ScopedFileUser.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

CTolvTransferLog::CTolvTransferLog(std::shared_ptr<CPropertyDataBase> settings, bool developerOnly)
    : CTolvLog(std::move(settings), developerOnly)
{
    if (GetPropertyData())
        m_transferId = GetPropertyData()->GetTransferId();
    Init(this);
}

CTolvTransferLog::CTolvTransferLog(const std::string& settingsFilePath, bool developerOnly)
    : CTolvLog(settingsFilePath, developerOnly)
{
    if (GetPropertyData())
        m_transferId = GetPropertyData()->GetTransferId();
    Init(this);
}

CTolvTransferLog::~CTolvTransferLog() = default;

void CTolvTransferLog::Init(CTolvTransferLog* writer)
{
    CTolvLog::Init();
    if (writer != nullptr)
        writer->SetEachLogPath();
}

void CTolvTransferLog::SetEachLogPath()
{
    std::array<std::unique_lock<std::mutex>, kKindCount> locks;
    for (int i = 0; i < kKindCount; ++i)
        locks[i] = std::unique_lock<std::mutex>(m_kinds[i].mutex);

    std::lock_guard<std::mutex> folderLock(m_folderMutex);
    m_processFolder = CurrentLogFolder();
    m_ownFolder.reset();
    std::string folder = m_processFolder ? m_processFolder->Path() : GetLogFolder();
    if (IsPlainFolderName(m_transferId))
        folder = AppendPathToString(folder, m_transferId);
    m_folder = Utf8ToWide(folder);

    const TolvLogTime now = GetLocalTime();
    for (int i = 0; i < kKindCount; ++i)
        m_kinds[i].NameDailyFile(i, now);
}

std::wstring CTolvTransferLog::GetLogPath() const
{
    std::lock_guard<std::mutex> lock(m_folderMutex);
    return m_folder;
}

void CTolvTransferLog::CloseFiles()
{
    for (LogKind& kind : m_kinds) {
        std::lock_guard<std::mutex> lock(kind.mutex);
        kind.file.reset();
    }
}

std::shared_ptr<const CLogFolder> CTolvTransferLog::OpenFolder()
{
    // The process's folder could not be had when the writer was built.
    if (!m_processFolder)
        m_processFolder = CurrentLogFolder();
    if (!IsPlainFolderName(m_transferId))
        return m_processFolder;
    if (m_ownFolder && m_ownFolder->InPlace())
        return m_ownFolder;
    m_ownFolder = CLogFolder::Beneath(m_processFolder, m_transferId);
    if (m_ownFolder)
        m_folder = Utf8ToWide(m_ownFolder->Path());
    return m_ownFolder;
}

bool CTolvTransferLog::AppendEntry(int index, const std::wstring& entry)
{
    const CInsideLog inside;
    if (inside.Nested()) {
        WriteToStandardError(entry);
        return true;
    }
    LogKind& kind = m_kinds[index];
    std::lock_guard<std::mutex> lock(kind.mutex);
    // Log files are the process's own, also on a thread that acts for a user.
    CScopedProcessFiles processFiles;

    // A transfer that runs past midnight moves to the new day's file.
    const TolvLogTime now = GetLocalTime();
    if (kind.date != DateKey(now))
        kind.NameDailyFile(index, now);

    std::shared_ptr<const CLogFolder> folder;
    {
        std::lock_guard<std::mutex> folderLock(m_folderMutex);
        folder = IsPlainFolderName(m_transferId) ? m_ownFolder : m_processFolder;
        // Looked for again (and made) only where a file is to be opened.
        if (kind.NeedsOpening(folder))
            folder = OpenFolder();
    }
    kind.OpenIn(folder);
    if (kind.file)
        kind.file->WriteLog(entry, 0);
    return true;
}
