#include "agent/traylink/TolvResponseModule.h"

#include "agent/cloud/WebsocketSailsClient.h"
#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "agent/httpkit/LocalReply.h"
#include "agent/traylink/TolvtrayManager.h"

#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"

namespace {

std::string SenderText(const std::optional<LocalUser>& sender)
{
    return sender ? "user " + std::to_string(sender->uid) : "an unknown sender";
}

bool TakenOnlyFromTheAgentsUser(const std::wstring& action)
{
    return action == L"fileinfo" || action == L"dirPath" || action == L"downloadPath" ||
           action == L"selectFolderPath" || action == L"disconnectDevice" || action == L"cancelRegister";
}

} // namespace

bool CTolvResponseModule::MayChangeTrayLink() const
{
    return m_sender && m_sender->ActsAsProcess();
}

bool CTolvResponseModule::MayAnswerDownload(const std::string& transferId) const
{
    return MayChangeTrayLink() || CActivateTransferManagerThread::Instance()->HasWebpageDownloadTransferID(
                                      transferId, TransferActor::Sender(m_sender));
}

bool CTolvResponseModule::Run(mg_connection* connection)
{
    const std::wstring action = GetValue(L"_action");
    bool writeReply = true;
    std::string body;

    if (action == L"port" && !MayChangeTrayLink()) {
        LogErrorLine("tray port announcement refused: sent by " + SenderText(m_sender));
    } else if (TakenOnlyFromTheAgentsUser(action) && !MayChangeTrayLink()) {
        // The trays answer their commands over the tray link; on this route
        // only the agent's own side may answer them or drop the device.
        LogErrorLine("tray call \"" + WideToUtf8(action) + "\" refused: sent by " + SenderText(m_sender));
    } else if (action == L"port") {
        const std::wstring inputUserName = GetValue(L"_inputUserName");
        const std::wstring userName = GetValue(L"_userName");
        const std::wstring port = GetValue(L"_port");
        std::shared_ptr<CTolvtrayManager> tray = CTolvtrayManager::Instance();
        tray->SetTolvtrayPort(userName, port);
        if (inputUserName != userName)
            tray->SetTolvtrayPort(inputUserName, port);
        tray->NotifyRunTrayCondition();
    } else if (action == L"fileinfo" || action == L"dirPath" || action == L"downloadPath" ||
               action == L"selectFolderPath") {
        const wchar_t* valueField = action == L"fileinfo"       ? L"_fileinfo"
                                    : action == L"dirPath"      ? L"_dirPath"
                                    : action == L"downloadPath" ? L"_result"
                                                                : L"_selectFolderPath";
        // WideToUtf8 stops at the first zero character.
        CTolvtrayManager::Instance()->ResponseCommand(GetValue(L"_id"), WideToUtf8(GetValue(valueField)));
    } else if (action == L"resultResumeDialog") {
        // The answer reaches the waiting download as the tray link's does.
        const std::string transferId = WideToUtf8(GetValue(L"_transferId"));
        if (MayAnswerDownload(transferId))
            CTolvtrayManager::Instance()->HandAskResumeAnswer(transferId, GetValue(L"_param"));
        else
            LogErrorLine("ask-resume answer refused: sent by " + SenderText(m_sender));
    } else if (action == L"disconnectDevice") {
        body = CWebsocketSailsClient::Instance()->SendDisconnect(connection, writeReply) ? "true" : "false";
    } else if (action == L"cancelRegister") {
        body =
            CWebsocketSailsClient::Instance()->SendCancelRegister(connection, writeReply) ? "true" : "false";
    } else if (action == L"newfile") {
        body = CWebsocketSailsClient::Instance()->SendNewFile(WideToUtf8(GetValue(L"_scheduleId"))) ? "true"
                                                                                                    : "false";
    }

    if (writeReply)
        WritePlainOk(connection, body);
    return true;
}
