#include "engine/pagejob/PageUploadBatches.h"

#include "common/crypto/AesSizes.h"
#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/EngineThread.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/records/WebpageTransferInfo.h"

#include <boost/thread/thread.hpp>

CPageUploadBatches::CPageUploadBatches(PageUploadBatchHost host, std::string archiveFolderName)
    : m_host(std::move(host)), m_archiveFolderName(std::move(archiveFolderName))
{
}

CPageUploadBatches::~CPageUploadBatches()
{
    // The thread may still wait for a batch (an engine that ended by itself
    // before the page's last batch): a marker ends it.
    m_queue.PushTerminate();
    JoinThread();
    m_queue.Clear();
}

void CPageUploadBatches::ResetCounts()
{
    m_listed = 0;
    m_requested = 0;
    m_refused = 0;
}

void CPageUploadBatches::ReopenKeptList(CFileInfoList& list) const
{
    if (!LastFilesListed())
        list.IsFinishAdditionFile(false);
}

void CPageUploadBatches::PushEndMarker()
{
    m_lastFilesListed = true;
    auto end = std::make_shared<CAdditionUploadFileInfo>();
    end->IsTerminate(true);
    (*m_host.additions)->Push(end);
    if (*m_host.ecmAdditions)
        (*m_host.ecmAdditions)->Push(end);
}

void CPageUploadBatches::HandToEngine(CFileInfoList& batch, CTransferManagerBaseThread& engine)
{
    for (const std::shared_ptr<CFileInfo>& file : batch.GetFileInfo(0, batch.FileInfoListCount()))
        if (file)
            engine.Files().InsertFileInfo(file);
}

bool CPageUploadBatches::List(const WValue& files, bool lastFiles, bool requestFiles)
{
    CWebpageTransferInfo& request = *m_host.request;
    if (m_host.needTransferServer && request.GetTransferServer().empty()) {
        m_host.logError(L"no transfer server: nothing listed");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_listMutex);
    std::shared_ptr<CFileInfoList>& list = *m_host.list;
    std::shared_ptr<CAdditionFileInfoQueue>& additions = *m_host.additions;
    std::shared_ptr<CAdditionFileInfoQueue>& ecmAdditions = *m_host.ecmAdditions;
    if (requestFiles && m_requestListed && list && additions) {
        // A later run of this job: the list and the announced items stay,
        // both queues open again. The earlier run's stop stopped them, and a
        // stopped queue gives nothing: the items still in the document
        // queue would never have their folders registered.
        additions->Terminate(false);
        if (ecmAdditions)
            ecmAdditions->Terminate(false);
        return true;
    }
    if (!additions)
        additions = std::make_shared<CAdditionFileInfoQueue>();
    if (request.IsKeldaECM() && !ecmAdditions)
        ecmAdditions = std::make_shared<CAdditionFileInfoQueue>();
    if (!list)
        list = m_host.newList();
    const std::shared_ptr<CPropertyDataBase> settings = m_host.settings();
    list->SetMaxFileCount(settings->GetMaxFileCount());
    list->SetMaxTotalFileSize(settings->GetMaxTotalFileSize());

    bool taken = false;
    if (request.IsCompress()) {
        taken = ArchiveBatch(files, lastFiles, *settings);
    } else {
        list->SetTotalFileSize(request.GetTotalFileSize());
        if (!files.IsArray()) {
            m_host.logError(L"the files of a batch are not a JSON array: nothing listed");
            return false;
        }
        m_requested += static_cast<std::int32_t>(files.Size());
        if (const std::shared_ptr<CTransferManagerBaseThread> engine = m_host.engineTakingBatches()) {
            // The running engine took its list when it started: what this
            // batch adds is handed to it record by record.
            const std::shared_ptr<CFileInfoList> batch = m_host.newList();
            m_host.listEntries(files, *batch);
            HandToEngine(*batch, *engine);
        } else {
            m_host.listEntries(files, *list);
        }
        taken = true;
        // A stop while listing leaves the list without its end.
        if (!m_host.stopped() && lastFiles)
            PushEndMarker();
    }
    if (taken && requestFiles)
        m_requestListed = true;
    return taken;
}

bool CPageUploadBatches::ArchiveBatch(const WValue& files, bool lastFiles, CPropertyDataBase& settings)
{
    CWebpageTransferInfo& request = *m_host.request;
    const ePageArchiveBatch step =
        m_archive.AddBatch(files, lastFiles, settings.GetResumeInfoPath(), Utf8ToWide(m_archiveFolderName),
                           request.GetTransferId(), m_host.stopped,
                           m_host.archiveAsSender ? settings.GetFileUser() : std::nullopt);
    if (step == ePageArchiveBatch::Failed)
        return false;
    if (step == ePageArchiveBatch::Stopped)
        return true;
    if (m_host.archiveNamed)
        m_host.archiveNamed(m_archive.GetPath());
    if (step == ePageArchiveBatch::Open)
        return true;
    const eTransferMode mode = request.GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const auto key = CopyKeyBytes<AES_KEY_LENGTH>(settings.GetCryptKey());
    const auto iv = CopyKeyBytes<AES_IV_LENGTH>(settings.GetCryptIV());
    const std::shared_ptr<CTransferManagerBaseThread> engine = m_host.engineTakingBatches();
    const std::shared_ptr<CFileInfoList> target = engine ? m_host.newList() : *m_host.list;
    target->InsertUploadFileInfo(mode, request.GetTransferServer(), L"", m_archive.GetPath(), L"", false,
                                 true, request.IsSliceTransfer(), false, key.data(), iv.data(), L"", L"", "",
                                 "");
    if (engine)
        HandToEngine(*target, *engine);
    PushEndMarker();
    return true;
}

void CPageUploadBatches::Add(const std::wstring& filesJson)
{
    m_queue.Push(std::make_shared<CMakeFilesInfo>(filesJson));
}

void CPageUploadBatches::Stop()
{
    m_queue.PushTerminate();
}

void CPageUploadBatches::StartThread(bool endAtOnce)
{
    // A thread of an earlier run ends at the marker its stop left.
    JoinThread();
    // Markers left unread by an earlier run would end this run's thread; a
    // stop of this run seen from here on still ends it (its check comes
    // before every wait).
    m_queue.DropTerminateMarkers();
    if (endAtOnce || m_host.stopped())
        m_queue.PushTerminate();
    std::shared_ptr<boost::thread> thread = StartEngineThread("page-batches", [this] { Loop(); });
    if (!thread)
        m_host.logError(L"the make-files thread cannot start: added files are not listed");
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_thread = std::move(thread);
}

void CPageUploadBatches::JoinThread()
{
    std::shared_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        thread = std::move(m_thread);
    }
    JoinEngineThread(thread);
}

void CPageUploadBatches::Loop()
{
    static const WValue kNoFiles;
    for (;;) {
        if (m_host.stopped())
            return;
        const std::shared_ptr<CMakeFilesInfo> batch = m_queue.Pop();
        if (!batch || batch->IsTerminate() || m_host.stopped())
            return;
        WDocument& document = batch->GetJsonDocument();
        bool lastFiles = false;
        const WValue* files = &kNoFiles;
        if (document.IsObject()) {
            lastFiles = JsonValueToBool(JsonMember(document, L"lastFiles"), false);
            files = &JsonMember(document, L"files");
        } else {
            m_host.logError(L"an added batch that is not a JSON object");
        }
        if (!List(*files, lastFiles, false))
            m_host.logError(L"an added batch whose files are not listed");
        if (lastFiles)
            return;
    }
}
