// The page upload's file list: the tray's rules for the shared listing
// (the user's exclusions, the entries' "viaUrl"). A batch that comes while
// the engine runs is handed to it.

#include "tray/jobs/WebpageUploadThread.h"

#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/pagejob/PageUploadEntries.h"
#include "engine/records/WebpageTransferInfo.h"

namespace {

void LogFileList(const std::string& transferId, const std::wstring& text)
{
    LogPageJobError(L"CWebpageUploadThread", transferId, text);
}

} // namespace

PageUploadBatchHost CWebpageUploadThread::BatchHost()
{
    PageUploadBatchHost host;
    host.request = m_webpageInfo;
    host.settings = [this] { return m_propertyData; };
    host.list = &m_fileInfoList;
    host.additions = &m_additionFileInfoQueue;
    host.ecmAdditions = &m_ecmAdditionFileInfoQueue;
    host.newList = [this] { return NewFileList(); };
    // Called under the list mutex, which guards the running mark.
    host.engineTakingBatches = [this] { return m_engineRuns ? GetEngine() : nullptr; };
    host.stopped = [this] { return IsTerminate(); };
    host.listEntries = [this](const WValue& files, CFileInfoList& target) { ListElements(files, target); };
    host.archiveNamed = [this](const std::wstring& path) { m_compressFilePath = path; };
    const std::string transferId = m_webpageInfo->GetTransferId();
    host.logError = [transferId](const std::wstring& text) { LogFileList(transferId, text); };
    host.needTransferServer = true;
    return host;
}

std::shared_ptr<CFileInfoList> CWebpageUploadThread::NewFileList()
{
    auto list = std::make_shared<CFileInfoList>();
    list->UseDb(m_webpageInfo->UseDb());
    list->SetExcludeFileCallback(ExclusionCallback());
    list->SetLoadFromFileCallback([this](std::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); });
    return list;
}

ExcludeFileCallback CWebpageUploadThread::ExclusionCallback()
{
    return [this](const std::wstring& server, const std::wstring& path, const std::wstring& name,
                  const std::wstring& subFolder, std::uint64_t size, std::int64_t modified, bool folder,
                  std::wstring& integrity) {
        return ExcludeFile(server, path, name, subFolder, size, modified, folder, integrity);
    };
}

bool CWebpageUploadThread::MakeRequestFileList(const WValue& files, bool lastFiles)
{
    return m_batches.List(files, lastFiles, true);
}

bool CWebpageUploadThread::MakeFileList(const WValue& files, bool lastFiles)
{
    return m_batches.List(files, lastFiles, false);
}

void CWebpageUploadThread::ListElements(const WValue& files, CFileInfoList& target)
{
    const std::string transferId = m_webpageInfo->GetTransferId();
    const auto logError = [&transferId](const std::wstring& text) { LogFileList(transferId, text); };
    PageUploadRules rules;
    rules.exclude = ExclusionCallback();
    rules.takeViaUrl = true;
    ListPageUploadEntries(
        files,
        PageUploadTarget{*m_webpageInfo, *m_propertyData, *m_fileInfoList, target, *m_additionFileInfoQueue,
                         m_ecmAdditionFileInfoQueue,
                         [&](std::int32_t index, const std::wstring& path) {
                             return MakePageUploadImages(*m_webpageInfo, index, path, m_madeFiles, logError);
                         },
                         [this] { return IsTerminate(); }, logError, m_batches.Listed(), m_batches.Refused()},
        rules);
}
