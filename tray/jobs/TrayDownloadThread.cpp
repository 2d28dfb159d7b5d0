#include "tray/jobs/TrayDownloadThread.h"

#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Utility.h"
#include "engine/commandjob/CommandJobSettings.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/records/TransferDownloadInfo.h"
#include "tray/jobs/TrayJobServices.h"
#include "tray/jobs/UploadThread.h"
#include "tray/transfer/TransferManager.h"
#include "tray/transfer/TransferResultDelivery.h"

namespace {

DownloadJobRules TrayDownloadRules()
{
    DownloadJobRules rules;
    rules.run = TrayJobRunRules();
    rules.resume.onlyOnRetry = rules.resume.linkCountsAsPartial = true;
    rules.backslashSubFolders = rules.resumeNeedsEarlierSlices = true;
    return rules;
}

// True for a notice that is a JSON object with a file list.
bool ReadNotice(const std::wstring& text, WDocument& notice)
{
    return ParseJson(notice, text) && notice.IsObject() &&
           notice.FindMember(L"fileInfoList") != notice.MemberEnd();
}

} // namespace

CDownloadThread::CDownloadThread(std::shared_ptr<CTransferDownloadInfo> transferInfo, std::wstring agentPath,
                                 std::wstring dataPath)
    : TransferJobOf(std::move(transferInfo), CreateUUIDString(), TrayJobServices(), TrayDownloadRules()),
      m_agentPath(std::move(agentPath)), m_dataPath(std::move(dataPath))
{
}

std::shared_ptr<CTransferBaseInfo> CDownloadThread::GetTransferInfo()
{
    return m_request;
}

void CDownloadThread::SendEraseTransferThreadEvent()
{
    if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
        manager->PushEraseTransfer(m_request);
}

void CDownloadThread::DeliverResult(eJobResult result)
{
    if (result == eJobResult::Pause)
        CTransferResultDelivery().PauseInfoDelivery(m_request->GetTransferInfoType(), GetTransferId());
    else if (result == eJobResult::Error)
        CTransferResultDelivery().ErrorInfoDelivery(m_request->GetTransferInfoType(), GetTransferId(), L"");
}

// ---- settings ----

void CDownloadThread::MakePropertyData()
{
    if (!m_propertyData)
        m_propertyData = std::make_shared<CPropertyDataBase>();
    // A missing or unreadable file leaves the values as they are.
    m_propertyData->LoadFromFile(AppendPathToString(m_agentPath, std::string("property.conf")));
    JobSettingRules rules;
    rules.storeFolder = m_dataPath;
    // Every duplicate-name decision of the tray process in turn.
    rules.oneDuplicateNameLock = true;
    MergeDownloadRequest(*m_propertyData, *m_downloadRequest, rules);
}

void CDownloadThread::MakeCustomHeader()
{
    CopyCustomHeaders(*m_propertyData, *m_request);
}

void CDownloadThread::MakePostData()
{
    CopyPostData(*m_propertyData, *m_request);
}

void CDownloadThread::MakeMftExtraData()
{
    CopyMftExtraData(*m_propertyData, *m_request);
}

void CDownloadThread::MakeNoProxyDomain()
{
    CopyNoProxyDomains(*m_propertyData, *m_request);
}

// ---- files announced while the download runs ----

bool CDownloadThread::AddDownloadFilesNotice(const std::wstring& fileListJson)
{
    WDocument notice;
    if (!ParseJson(notice, fileListJson) || !notice.IsObject()) {
        LogErrorLine(L"CDownloadThread\tan added-files notice that is not a JSON object, refused");
        return false;
    }
    if (notice.FindMember(L"fileInfoList") == notice.MemberEnd()) {
        LogErrorLine(L"CDownloadThread\tan added-files notice without its file list, refused");
        return false;
    }
    std::shared_ptr<CTransferManagerBaseThread> engine;
    {
        std::lock_guard<std::mutex> lock(m_noticeMutex);
        engine = GetEngine();
        if (!engine) {
            // Kept for the engine, which takes it when it starts.
            m_keptNotices.push_back(fileListJson);
            return true;
        }
    }
    HandFilesToEngine(notice[L"fileInfoList"], JsonValueToBool(JsonMember(notice, L"isFinish"), false),
                      engine);
    return true;
}

void CDownloadThread::RunEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine, bool retry,
                                bool waitMonitoring)
{
    std::vector<std::wstring> kept;
    {
        std::lock_guard<std::mutex> lock(m_noticeMutex);
        if (!InstallEngine(engine))
            return;
        kept.swap(m_keptNotices);
    }
    for (const std::wstring& text : kept) {
        WDocument notice;
        if (ReadNotice(text, notice))
            HandFilesToEngine(notice[L"fileInfoList"],
                              JsonValueToBool(JsonMember(notice, L"isFinish"), false), engine);
    }
    if (engine->Run(retry, waitMonitoring))
        engine->join();
}
