// The page upload's file list: the agent's rules for the shared listing
// (entries looked at with their sender's rights, the list's limits end it)
// and the watermarked copies and thumbnails made in the job's own folder.

#include "agent/pagejob/WebpageUploadTransferThread.h"

#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/pagejob/PageUploadEntries.h"
#include "engine/records/WebpageTransferInfo.h"

namespace {

void LogFileList(const std::string& transferId, const std::wstring& text)
{
    LogPageJobError(L"CWebpageUploadTransferThread", transferId, text);
}

} // namespace

PageUploadBatchHost CWebpageUploadTransferThread::BatchHost()
{
    PageUploadBatchHost host;
    host.request = m_upload;
    host.settings = [this] { return m_settings; };
    host.list = &m_fileList;
    host.additions = &m_additionQueue;
    host.ecmAdditions = &m_ecmAdditionQueue;
    host.newList = [this] { return NewFileList(); };
    host.engineTakingBatches = [this] { return GetEngine(); };
    host.stopped = [this] { return IsTerminate(); };
    host.listEntries = [this](const WValue& files, CFileInfoList& target) { ListEntries(files, target); };
    const std::string transferId = m_upload->GetTransferId();
    host.logError = [transferId](const std::wstring& text) { LogFileList(transferId, text); };
    host.archiveAsSender = true;
    return host;
}

std::shared_ptr<CFileInfoList> CWebpageUploadTransferThread::NewFileList() const
{
    auto list = std::make_shared<CFileInfoList>();
    list->UseDb(m_upload->UseDb());
    list->SetLoadFromFileCallback([this](std::shared_ptr<CFileInfo> file) {
        return const_cast<CWebpageUploadTransferThread*>(this)->LoadFromFileInfo(file);
    });
    return list;
}

bool CWebpageUploadTransferThread::MakeFileList(const WValue& files, bool lastFiles, bool requestFiles)
{
    return m_batches.List(files, lastFiles, requestFiles);
}

void CWebpageUploadTransferThread::ListEntries(const WValue& files, CFileInfoList& target)
{
    const std::string transferId = m_upload->GetTransferId();
    PageUploadRules rules;
    rules.actForSender = true;
    rules.stopAtListLimit = true;
    m_listedRows.Hold();
    ListPageUploadEntries(
        files,
        PageUploadTarget{*m_upload, *m_settings, *m_fileList, target, *m_additionQueue, m_ecmAdditionQueue,
                         [this](std::int32_t index, const std::wstring& path) {
                             // A source no option names is listed as it is, and is not
                             // opened to see whether it is an image.
                             if (!PageUploadImagesAsked(*m_upload, index))
                                 return std::map<std::wstring, CThumbnailFileInfo>();
                             return MakeThumbnailImage(index, path);
                         },
                         [this] { return IsTerminate(); },
                         [&transferId](const std::wstring& text) { LogFileList(transferId, text); },
                         m_batches.Listed(), m_batches.Refused()},
        rules);
    m_listedRows.Flush(false);
}

std::map<std::wstring, CThumbnailFileInfo>
CWebpageUploadTransferThread::MakeThumbnailImage(std::int32_t index, const std::wstring& path)
{
    const std::string transferId = m_upload->GetTransferId();
    std::map<std::wstring, CThumbnailFileInfo> made = MakePageUploadImages(
        *m_upload, index, path, m_madeFiles,
        [&transferId](const std::wstring& text) { LogFileList(transferId, text); },
        m_settings->GetFileUser());
    // The made copies are read back with the process's rights.
    m_settings->AddOwnFileFolder(m_madeFiles.GetPath());
    return made;
}
