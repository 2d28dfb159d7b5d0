// A finished file of a page download: recorded, dropped from the resume
// records, unpacked when the page asked for it, and its folder (or the file
// itself) opened through the user's tray.

#include "agent/pagejob/WebpageDownloadTransferThread.h"

#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/DownloadLeftovers.h"
#include "engine/downloadjob/PageDownloadResults.h"
#include "engine/downloadjob/UnpackDownloadedArchive.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/records/WebpageDownloadTransferInfo.h"

void CWebpageDownloadTransferThread::FilesTransferCompleted(
    const std::vector<std::shared_ptr<CFileInfo>>& files)
{
    std::vector<std::wstring> partialPaths;
    for (const std::shared_ptr<CFileInfo>& file : files) {
        // A file passed over wrote no partial file and held no name.
        if (const auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file);
            download && !download->IsTransferPass())
            partialPaths.push_back(download->GetTolvaneFilePath());
    }
    if (partialPaths.empty())
        return;
    ForgetHeldFinalNames(partialPaths);
    CTransferInfoDBManager::Instance()->RemoveDownloadResumeFileInfos(partialPaths);
    for (const std::shared_ptr<CFileInfo>& file : files)
        FileTransferCompleted(file);
    // Each file's entry of the end result, as the walk over its stored row
    // would write it once the run completes.
    WDocument document;
    for (const std::shared_ptr<CFileInfo>& file : files) {
        const auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
        if (!transfer || !transfer->IsTransferCompleted())
            continue;
        m_keptEntries.Keep(file->GetUniqueId(),
                           PageDownloadResultEntry(file, m_fileList, *m_settings, PageResultKind::End,
                                                   transfer->IsFirstTransferCompleted(),
                                                   document.GetAllocator()));
    }
}

void CWebpageDownloadTransferThread::FileTransferCompleted(std::shared_ptr<CFileInfo> file)
{
    auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file);
    if (!download)
        return;
    m_partialNames.Release(download->GetTolvaneFilePath());
    // What is at a passed file's name is not this download's.
    if (download->IsTransferPass())
        return;
    const std::wstring finalPath = download->GetDownloadFullPath();
    if (download->IsCompress())
        UnpackDownloadedArchive(download, m_settings->GetFileUser());
    const std::wstring::size_type slash = finalPath.rfind(L'/');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : finalPath.substr(0, slash);
    if ((!m_download->IsOpenFolder() && !download->IsExecute()) || !TrayServesRequester())
        return;
    CTrayTransferControl& tray = Dispatcher()->GetTrayControl();
    const std::wstring user = m_download->GetTrayUserName();
    if (m_download->IsOpenFolder())
        tray.SendOpenFolder(user, folder);
    if (download->IsExecute()) {
        if (m_download->IsRealExecuteFile())
            tray.SendExecuteFile(user, finalPath);
        else
            tray.SendOpenFolder(user, folder);
    }
}
