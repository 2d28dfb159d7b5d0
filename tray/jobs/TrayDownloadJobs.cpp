#include "tray/jobs/TrayDownloadJobs.h"

#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "tray/app/TrayProcess.h"
#include "tray/jobs/TrayDownloadThread.h"
#include "tray/jobs/WebpageDownloadThread.h"
#include "tray/ui/TrayTaskBar.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Questions whose job stopped waiting before the dialog answered: the
// dialog still writes into them, so they are kept until it has.
struct LeftQuestion {
    std::shared_ptr<CTrayAskResumeDialogInfo> question;
    std::shared_ptr<std::mutex> mutex; // the dialog stores the answer under it
};
std::mutex g_leftMutex;
std::vector<LeftQuestion> g_leftQuestions;

bool IsAnswered(const LeftQuestion& left)
{
    std::lock_guard<std::mutex> lock(*left.mutex);
    return !left.question->GetResult().empty();
}

std::wstring AskWithTrayDialog(const DuplicateQuestion& asked, const std::function<bool()>& stopped)
{
    auto* taskBar = dynamic_cast<CTrayTaskBar*>(CTrayProcess::Instance()->GetTrayUi());
    if (!taskBar)
        return std::wstring();
    auto mutex = std::make_shared<std::mutex>();
    auto condition = std::make_shared<std::condition_variable_any>();
    auto question = std::make_shared<CTrayAskResumeDialogInfo>(
        asked.transferId, asked.filePath, asked.autoFileName, asked.fileSize, asked.resumable, asked.language,
        asked.resource, mutex, condition);
    taskBar->PostTrayAskResumeDialog(question.get());
    std::wstring answer;
    {
        std::unique_lock<std::mutex> lock(*mutex);
        // Rounds of 5 s: a stop of the job ends the wait within one.
        while (question->GetResult().empty() && !stopped())
            condition->wait_for(lock, std::chrono::seconds(5));
        answer = question->GetResult();
    }
    if (answer.empty()) {
        std::lock_guard<std::mutex> lock(g_leftMutex);
        std::vector<LeftQuestion> open;
        for (const LeftQuestion& left : g_leftQuestions)
            if (!IsAnswered(left))
                open.push_back(left);
        open.push_back(LeftQuestion{question, mutex});
        g_leftQuestions.swap(open);
    }
    return answer;
}

} // namespace

std::shared_ptr<CTrayTransferJob> MakeTrayDownloadJob(const std::shared_ptr<CTransferBaseInfo>& request,
                                                      const std::wstring& agentFolder,
                                                      const std::wstring& dataFolder)
{
    if (!request)
        return nullptr;
    if (request->GetTransferInfoType() == TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD) {
        if (auto page = std::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(request))
            return std::make_shared<CWebpageDownloadThread>(page, agentFolder, dataFolder);
        return nullptr;
    }
    if (request->GetTransferInfoType() == TRANSFER_INFO_TYPE_DOWNLOAD) {
        if (auto download = std::dynamic_pointer_cast<CTransferDownloadInfo>(request))
            return std::make_shared<CDownloadThread>(download, agentFolder, dataFolder);
    }
    return nullptr;
}

void InstallTrayDownloadQuestion()
{
    SetDuplicateAsker(AskWithTrayDialog);
}
