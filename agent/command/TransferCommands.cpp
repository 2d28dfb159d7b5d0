// Management commands that start and steer command-started transfers: they
// build request records and queue work with the dispatcher or the retry
// scheduler, and answer at once.
#include "agent/command/CommandHandlers.h"
#include "agent/command/TransferSteering.h"

#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "agent/monitor/RetryTransferManagerThread.h"
#include "common/util/InstallSlot.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"

#include <mutex>
#include <type_traits>
#include <vector>

namespace {

class CAgentTransferSteering : public CTransferSteering {
public:
    bool HasUploadJob(const std::string& id, const TransferActor& actor) override
    {
        return CActivateTransferManagerThread::Instance()->HasActivateTransferId(id, actor);
    }
    bool HasDownloadJob(const std::string& id, const TransferActor& actor) override
    {
        return CActivateTransferManagerThread::Instance()->HasActivateDownloadTransferId(id, actor);
    }
    bool HasStoredTransfer(const std::string& id, const TransferActor& actor) override
    {
        return CTransferInfoDBManager::Instance()->HasTransferId(id) &&
               CActivateTransferManagerThread::Instance()->MayActOnStoredTransfer(id, actor);
    }
    void StartUpload(std::shared_ptr<CTransferInfo> request) override
    {
        CActivateTransferManagerThread::Instance()->PushStartActivateTransfer(std::move(request));
    }
    void PauseUpload(std::shared_ptr<CTransferInfo> request) override
    {
        CActivateTransferManagerThread::Instance()->PushPauseActivateTransfer(std::move(request));
    }
    void ResumeUpload(std::shared_ptr<CTransferInfo> request) override
    {
        CActivateTransferManagerThread::Instance()->PushResumeActivateTransfer(std::move(request));
    }
    void CancelUpload(std::shared_ptr<CTransferInfo> request, bool byCommand, bool stopRetry) override
    {
        CActivateTransferManagerThread::Instance()->PushTerminateActivateTransfer(std::move(request),
                                                                                  byCommand, stopRetry);
    }
    void StartDownload(std::shared_ptr<CTransferDownloadInfo> request) override
    {
        CActivateTransferManagerThread::Instance()->PushStartActivateDownloadTransfer(std::move(request));
    }
    void PauseDownload(std::shared_ptr<CTransferDownloadInfo> request) override
    {
        CActivateTransferManagerThread::Instance()->PushPauseActivateDownloadTransfer(std::move(request));
    }
    void ResumeDownload(std::shared_ptr<CTransferDownloadInfo> request) override
    {
        CActivateTransferManagerThread::Instance()->PushResumeActivateDownloadTransfer(std::move(request));
    }
    void CancelDownload(std::shared_ptr<CTransferDownloadInfo> request, bool byCommand,
                        bool stopRetry) override
    {
        CActivateTransferManagerThread::Instance()->PushTerminateActivateDownloadTransfer(
            std::move(request), byCommand, stopRetry);
    }
    bool AddDownloadFiles(const std::string& id, const WValue& files, bool finish,
                          const std::wstring& paramText) override
    {
        return CActivateTransferManagerThread::Instance()->AddDownloadFiles(id, files, finish, paramText);
    }
    bool RetryTransfer(const std::string& id) override
    {
        return CRetryTransferManagerThread::Instance()->RetryTransfer(id);
    }
    void StopRetryTransfer(const std::string& id) override
    {
        CRetryTransferManagerThread::Instance()->StopRetryTransfer(id);
    }
    void RemoveRetry(const std::string& id) override
    {
        CRetryTransferManagerThread::Instance()->Remove(Utf8ToWide(id));
    }
};

InstallSlot<CTransferSteering>& SteeringSlot()
{
    static InstallSlot<CTransferSteering> slot("transfer steering", [] {
        return std::shared_ptr<CTransferSteering>(std::make_shared<CAgentTransferSteering>());
    });
    return slot;
}

// Over HTTP: a "_param" that is not JSON refuses; another "action" inside it
// answers wrongAction without doing anything. Nothing to say over the socket.
bool HttpPrecheck(const CCommandCall& call, bool wrongAction, bool& answer)
{
    if (call.IsSocket())
        return true;
    if (!call.ParamParsed()) {
        answer = false;
        return false;
    }
    if (!call.ParamActionMatches()) {
        answer = wrongAction;
        return false;
    }
    return true;
}

std::string TransferIdOrNew(const CCommandCall& call)
{
    const std::string id = call.Utf8Member(L"transferID");
    return id.empty() ? CreateUUIDString() : id;
}

std::wstring Piece(const std::vector<std::wstring>& pieces, std::size_t index)
{
    return index < pieces.size() ? pieces[index] : std::wstring();
}

bool Upload(CCommandCall& call)
{
    bool answer = false;
    if (!HttpPrecheck(call, true, answer))
        return call.Finish(answer);
    const std::wstring servers = call.WideMember(L"transferServer");
    if (servers.empty() || !call.Member(L"files").IsArray())
        return call.Finish(false);
    const std::vector<std::wstring> serverList = Split(servers, L"||");
    const std::vector<std::wstring> hosts = Split(call.WideMember(L"target-ip"), L"||");
    const std::vector<std::wstring> serverIds = Split(call.WideMember(L"ServerId"), L"||");
    const std::vector<std::wstring> groupIds = Split(call.WideMember(L"ServerGroupId"), L"||");
    const std::wstring rootPath = call.WideMember(L"rootpath");
    // The files are read with the rights of the user who asked.
    std::optional<LocalUser> requester;
    if (!call.FileUser(requester))
        return call.Finish(false);
    std::shared_ptr<CTransferSteering> steering = TransferSteering();
    bool queued = false;
    for (std::size_t i = 0; i < serverList.size(); ++i) {
        auto request = std::make_shared<CTransferInfo>(TransferIdOrNew(call));
        request->SetRequestParams(call.ParamText());
        if (!request->LoadFromParams()) {
            // Over HTTP a record that does not load ends the fan-out.
            if (!call.IsSocket())
                return call.Finish(false);
            continue;
        }
        request->SetTransferServer(serverList[i]);
        request->SetRootPath(rootPath);
        request->SetServerHost(Piece(hosts, i));
        request->SetServerId(Piece(serverIds, i));
        request->SetServerGroupId(Piece(groupIds, i));
        if (requester)
            request->SetRequester(*requester);
        steering->StartUpload(request);
        queued = true;
    }
    return call.Finish(call.IsSocket() ? queued : true);
}

bool Download(CCommandCall& call)
{
    bool answer = false;
    if (!HttpPrecheck(call, true, answer))
        return call.Finish(answer);
    if (!call.IsSocket() && (call.WideMember(L"rootpath").empty() || !call.Member(L"files").IsArray()))
        return call.Finish(false);
    // The files are written with the rights of the user who asked.
    std::optional<LocalUser> requester;
    if (!call.FileUser(requester))
        return call.Finish(false);
    auto request = std::make_shared<CTransferDownloadInfo>(TransferIdOrNew(call));
    request->SetRequestParams(call.ParamText());
    if (!request->LoadFromParams())
        return call.Finish(false);
    if (requester)
        request->SetRequester(*requester);
    TransferSteering()->StartDownload(request);
    return call.Finish(true);
}

// The record of a command on the named transfer, carrying whom it acts for.
template <typename Record>
std::shared_ptr<Record> SteeringRecord(const CCommandCall& call, const std::string& id)
{
    auto request = std::make_shared<Record>(id);
    request->SetRequesterUid(call.Actor().RecordUid());
    return request;
}

template <typename Record> bool Pause(CCommandCall& call, bool download)
{
    bool answer = false;
    if (!HttpPrecheck(call, false, answer))
        return call.Finish(answer);
    const std::string id = call.Utf8Member(L"transferID");
    std::shared_ptr<CTransferSteering> steering = TransferSteering();
    const TransferActor actor = call.Actor();
    if (!(download ? steering->HasDownloadJob(id, actor) : steering->HasUploadJob(id, actor)))
        return call.Finish(false);
    auto request = SteeringRecord<Record>(call, id);
    if constexpr (std::is_same_v<Record, CTransferInfo>)
        steering->PauseUpload(request);
    else
        steering->PauseDownload(request);
    return call.Finish(true);
}

template <typename Record> bool Resume(CCommandCall& call, bool download)
{
    bool answer = false;
    if (!HttpPrecheck(call, false, answer))
        return call.Finish(answer);
    const std::string id = call.Utf8Member(L"transferID");
    std::shared_ptr<CTransferSteering> steering = TransferSteering();
    const TransferActor actor = call.Actor();
    const bool known = (download ? steering->HasDownloadJob(id, actor) : steering->HasUploadJob(id, actor)) ||
                       steering->HasStoredTransfer(id, actor);
    if (!known)
        return call.Finish(false);
    auto request = SteeringRecord<Record>(call, id);
    if constexpr (std::is_same_v<Record, CTransferInfo>)
        steering->ResumeUpload(request);
    else
        steering->ResumeDownload(request);
    return call.Finish(true);
}

template <typename Record> bool Cancel(CCommandCall& call, bool download)
{
    bool answer = false;
    if (!HttpPrecheck(call, true, answer))
        return call.Finish(answer);
    const std::string id = call.Utf8Member(L"transferID");
    std::shared_ptr<CTransferSteering> steering = TransferSteering();
    const auto queueCancel = [&](bool stopRetry) {
        auto request = SteeringRecord<Record>(call, id);
        if constexpr (std::is_same_v<Record, CTransferInfo>)
            steering->CancelUpload(request, true, stopRetry);
        else
            steering->CancelDownload(request, true, stopRetry);
    };
    if (!call.IsSocket()) {
        // The dispatcher takes a transfer without a job from the retry
        // scheduler itself.
        queueCancel(true);
        return call.Finish(true);
    }
    const bool stopRetry = call.BoolMember(L"stopRetryTransfer", false);
    if (download ? steering->HasDownloadJob(id, call.Actor()) : steering->HasUploadJob(id, call.Actor()))
        queueCancel(stopRetry);
    else if (stopRetry)
        steering->StopRetryTransfer(id);
    else
        steering->RemoveRetry(id);
    return call.Finish(true);
}

bool UploadPause(CCommandCall& call)
{
    return Pause<CTransferInfo>(call, false);
}
bool DownloadPause(CCommandCall& call)
{
    return Pause<CTransferDownloadInfo>(call, true);
}
bool UploadResume(CCommandCall& call)
{
    return Resume<CTransferInfo>(call, false);
}
bool DownloadResume(CCommandCall& call)
{
    return Resume<CTransferDownloadInfo>(call, true);
}
bool UploadCancel(CCommandCall& call)
{
    return Cancel<CTransferInfo>(call, false);
}
bool DownloadCancel(CCommandCall& call)
{
    return Cancel<CTransferDownloadInfo>(call, true);
}

bool RetryTransfer(CCommandCall& call)
{
    bool answer = false;
    if (!HttpPrecheck(call, true, answer))
        return call.Finish(answer);
    // Another user's stored transfer is none to the sender.
    const std::string id = call.Utf8Member(L"transferID");
    std::shared_ptr<CTransferSteering> steering = TransferSteering();
    if (steering->HasStoredTransfer(id, TransferActor::Agent()) &&
        !steering->HasStoredTransfer(id, call.Actor()))
        return call.Finish(false);
    return call.Finish(steering->RetryTransfer(id));
}

// Socket form only; answers in its text form.
bool AddDownloadFiles(CCommandCall& call)
{
    const std::string id = call.Utf8Member(L"transferID");
    std::shared_ptr<CTransferSteering> steering = TransferSteering();
    if (!steering->HasDownloadJob(id, call.Actor())) {
        call.Answer(std::string(R"({"value":false,"errorMessage":"not have transfer Id"})"));
        return false;
    }
    bool taken = true;
    if (call.Param().IsObject() && call.Param().HasMember(L"fileInfoList"))
        taken = steering->AddDownloadFiles(id, call.Member(L"fileInfoList"),
                                           call.BoolMember(L"isFinish", false), call.ParamText());
    // Files the job refused (its engine not made yet) are not reported as added.
    call.Answer(std::string(taken ? R"({"value":true})" : R"({"value":false})"));
    return taken;
}

} // namespace

std::shared_ptr<CTransferSteering> TransferSteering()
{
    return SteeringSlot().Get();
}

void InstallTransferSteering(std::shared_ptr<CTransferSteering> steering)
{
    SteeringSlot().Install(std::move(steering));
}

void RegisterTransferCommands(CCommandTable& table)
{
    table.Add({L"upload", true, HttpAnswer::TrueElse500, Upload});
    table.Add({L"download", true, HttpAnswer::TrueElse500, Download});
    table.Add({L"uploadPause", true, HttpAnswer::TrueElse500, UploadPause});
    table.Add({L"uploadResume", true, HttpAnswer::TrueElse500, UploadResume});
    table.Add({L"uploadCancel", true, HttpAnswer::TrueElse500, UploadCancel});
    table.Add({L"downloadPause", true, HttpAnswer::TrueElse500, DownloadPause});
    table.Add({L"downloadResume", true, HttpAnswer::TrueElse500, DownloadResume});
    table.Add({L"downloadCancel", true, HttpAnswer::TrueElse500, DownloadCancel});
    table.Add({L"retryTransfer", true, HttpAnswer::TrueElse500, RetryTransfer});
    table.Add({L"addDownloadFiles", true, HttpAnswer::NotServed, AddDownloadFiles});
}
