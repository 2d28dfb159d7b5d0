#include "agent/relay/RelayNoticeServices.h"

#include "agent/commandjob/CommandJobEnvironment.h"
#include "agent/dispatcher/DispatcherServices.h"
#include "agent/relay/SendRelayFileSliceManager.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/records/StoredValueText.h"
#include "engine/relay/RelayFileList.h"
#include "engine/relay/RelayFileListManagerThread.h"

#include <algorithm>

namespace {

void PushNotice(const std::shared_ptr<CRelayFileList>& notice)
{
    if (std::shared_ptr<CRelayFileListManagerThread> notices = CRelayFileListManagerThread::Instance())
        notices->Push(notice);
}

class AgentRelayNoticeServices : public CRelayNoticeServices {
public:
    bool InsertRelayFileSlice(const std::string& transferId, const std::wstring& fileListUrl) override
    {
        return CSendRelayFileSliceManager::Instance()->InsertRelayFileSlice(transferId, fileListUrl);
    }
    bool FinishRelayFileSlice(const std::string& transferId) override
    {
        return CSendRelayFileSliceManager::Instance()->FinishRelayFileSlice(transferId);
    }
    void PushRelaySliceSender(const std::string& transferId, const std::wstring& fileListUrl,
                              bool finish) override
    {
        CSendRelayFileSliceManager::Instance()->Push(transferId, fileListUrl, finish);
    }
    void PushPendingNotice(const std::string& transferId, const std::wstring& url,
                           const std::wstring& document, const std::string& firstTransferTime) override
    {
        auto notice = std::make_shared<CRelayFileList>(transferId, url, document, 0);
        notice->SetFirstTransferTime(firstTransferTime);
        PushNotice(notice);
    }
};

class AgentRelayCompletionNotices : public CRelayCompletionNotices {
public:
    std::shared_ptr<CRelayCompletionNotice> GetRelayFileList(const std::string& transferId) override
    {
        std::shared_ptr<CRelayFileList> stored =
            CTransferInfoDBManager::Instance()->GetRelayFileList(transferId);
        if (!stored)
            return nullptr;
        auto notice = std::make_shared<CRelayCompletionNotice>();
        notice->transferId = stored->GetTransferId();
        notice->relayUrl = stored->GetUrl();
        notice->fileInfo = stored->GetFileInfo();
        if (!stored->GetFirstTransferTime().is_not_a_date_time())
            notice->firstTransferTime = FormatStoredTime(stored->GetFirstTransferTime());
        if (!stored->GetLastTransferTime().is_not_a_date_time())
            notice->lastTransferTime = FormatStoredTime(stored->GetLastTransferTime());
        notice->retryCount = static_cast<std::int32_t>(stored->GetRetryCount());
        return notice;
    }
    void Push(std::shared_ptr<CRelayCompletionNotice> notice) override
    {
        if (!notice)
            return;
        auto stored =
            std::make_shared<CRelayFileList>(notice->transferId, notice->relayUrl, notice->fileInfo,
                                             static_cast<std::uint32_t>(std::max(0, notice->retryCount)));
        stored->SetFirstTransferTime(notice->firstTransferTime);
        stored->SetLastTransferTime(notice->lastTransferTime);
        PushNotice(stored);
    }
};

} // namespace

std::shared_ptr<CRelayNoticeServices> MakeAgentRelayNoticeServices()
{
    return std::make_shared<AgentRelayNoticeServices>();
}

std::shared_ptr<CRelayCompletionNotices> MakeAgentRelayCompletionNotices()
{
    return std::make_shared<AgentRelayCompletionNotices>();
}
