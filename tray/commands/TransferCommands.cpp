#include "tray/commands/CommandKeys.h"
#include "tray/commands/TolvTrayWebsocketModule.h"
#include "tray/transfer/TransferManager.h"

namespace {

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}

// Runs the step with the tray's transfer manager; without one the reply is
// the command's answer for that.
template <typename Step> void WithManager(std::string& reply, const std::string& withoutManager, Step step)
{
    const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (!manager) {
        reply = withoutManager;
        return;
    }
    step(*manager);
}

} // namespace

std::vector<CTolvTrayWebsocketModule::Command> CTolvTrayWebsocketModule::TransferCommands()
{
    using Module = CTolvTrayWebsocketModule;
    return {
        {L"uploadState",
         [](Module& m, const Call& call) {
             WithManager(m.m_reply, std::string(), [&](CTransferManager& manager) {
                 manager.GetWebpageUploadTransferState(KeyUtf8(call.request, L"transferId"), m.m_reply);
             });
         }},
        {L"downloadState",
         [](Module& m, const Call& call) {
             WithManager(m.m_reply, std::string(), [&](CTransferManager& manager) {
                 manager.GetWebpageDownloadTransferState(KeyUtf8(call.request, L"transferId"), m.m_reply);
             });
         }},
        {L"transferStart",
         [](Module& m, const Call& call) {
             WithManager(m.m_reply, BoolText(false), [&](CTransferManager& manager) {
                 const WValue& request = call.request;
                 m.m_reply = BoolText(manager.StartTransfer(
                     KeyInt(request, L"transferType", 0), KeyUtf8(request, L"transferId"),
                     KeyText(request, L"param"), KeyBool(request, L"retryTransfer", false),
                     KeyInt(request, L"retryTransferCount", 0), KeyUtf8(request, L"origin"),
                     KeyUtf8(request, L"referer"), KeyBool(request, L"execute", false)));
             });
         }},
        {L"transferCancel",
         [](Module& m, const Call& call) {
             WithManager(m.m_reply, BoolText(false), [&](CTransferManager& manager) {
                 const WValue& request = call.request;
                 m.m_reply = BoolText(manager.CancelTransfer(KeyInt(request, L"transferType", 0),
                                                             KeyUtf8(request, L"transferId"),
                                                             KeyBool(request, L"terminateByCommand", false),
                                                             KeyBool(request, L"stopRetryTransfer", false)));
             });
         }},
        {L"transferPause",
         [](Module& m, const Call& call) {
             WithManager(m.m_reply, BoolText(false), [&](CTransferManager& manager) {
                 m.m_reply = BoolText(manager.PauseTransfer(KeyInt(call.request, L"transferType", 0),
                                                            KeyUtf8(call.request, L"transferId")));
             });
         }},
        {L"transferAllCancel",
         [](Module& m, const Call& call) {
             WithManager(m.m_reply, std::string(), [&](CTransferManager& manager) {
                 switch (KeyInt(call.request, L"transferType", 0)) {
                 case 1:
                     manager.CancelAllUploadThread();
                     break;
                 case 2:
                     manager.CancelAllDownloadThread();
                     break;
                 case 3:
                     manager.CancelAllWebpageUploadThread();
                     break;
                 case 4:
                     manager.CancelAllWebpageDownloadThread();
                     break;
                 default:
                     break;
                 }
             });
         }},
        {L"addMakeFilesInfo",
         [](Module& m, const Call& call) {
             WithManager(m.m_reply, GetJsonResult(false, 0), [&](CTransferManager& manager) {
                 m.m_reply = GetJsonResult(manager.AddMakeFilesInfo(KeyUtf8(call.request, L"transferId"),
                                                                    KeyText(call.request, L"fileInfo")),
                                           0);
             });
         }},
        {L"addDownloadFiles",
         [](Module& m, const Call& call) {
             WithManager(m.m_reply, GetJsonResult(false, 0), [&](CTransferManager& manager) {
                 m.m_reply = GetJsonResult(manager.AddDownloadFiles(KeyUtf8(call.request, L"transferId"),
                                                                    KeyText(call.request, L"param")),
                                           0);
             });
         }},
    };
}
