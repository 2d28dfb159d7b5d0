#include "common/log/TolvTransferLog.h"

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

    std::string folder = GetLogFolder();
    if (IsPlainFolderName(m_transferId))
        folder = AppendPathToString(folder, m_transferId);
    m_folder = Utf8ToWide(folder);

    const TolvLogTime now = GetLocalTime();
    for (int i = 0; i < kKindCount; ++i)
        m_kinds[i].NameDailyFile(m_folder, i, now);
}

std::wstring CTolvTransferLog::GetLogPath() const
{
    // The folder changes only under all six kind locks; any one of them guards a read.
    std::lock_guard<std::mutex> lock(m_kinds[0].mutex);
    return m_folder;
}

void CTolvTransferLog::CloseFiles()
{
    for (LogKind& kind : m_kinds) {
        std::lock_guard<std::mutex> lock(kind.mutex);
        kind.file.reset();
    }
}

bool CTolvTransferLog::AppendEntry(int index, const std::wstring& entry)
{
    LogKind& kind = m_kinds[index];
    std::lock_guard<std::mutex> lock(kind.mutex);
    // Log files are the process's own, also on a thread that acts for a user.
    CScopedProcessFiles processFiles;

    // A transfer that runs past midnight moves to the new day's file.
    const TolvLogTime now = GetLocalTime();
    if (kind.date != DateKey(now))
        kind.NameDailyFile(m_folder, index, now);

    // A file that could not be opened is tried again at the next entry.
    if (kind.NeedsOpening()) {
        std::lock_guard<std::mutex> folderLock(m_folderMutex);
        if (!EnsureFolder(WideToUtf8(m_folder)))
            return true;
        kind.file = std::make_shared<CTolvLogFile>(kind.path);
    }

    kind.file->WriteLog(entry, 0);
    return true;
}
