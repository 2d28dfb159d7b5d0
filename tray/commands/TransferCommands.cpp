#include "tray/commands/CommandKeys.h"
#include "tray/commands/TolvTrayWebsocketModule.h"
#include "tray/transfer/TransferManager.h"

namespace {

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

bool CTolvTrayWebsocketModule::DispatchTransfer(const std::wstring& action, const WValue& request)
{
    const bool known = action == L"uploadState" || action == L"downloadState" || action == L"transferStart" ||
                       action == L"transferCancel" || action == L"transferPause" ||
                       action == L"transferAllCancel" || action == L"addMakeFilesInfo" ||
                       action == L"addDownloadFiles";
    if (!known)
        return false;
    const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (!manager) {
        m_reply = action == L"transferAllCancel" || action == L"uploadState" || action == L"downloadState"
                      ? std::string()
                  : action == L"addMakeFilesInfo" || action == L"addDownloadFiles" ? GetJsonResult(false, 0)
                                                                                     : BoolText(false);
        return true;
    }
    const std::string transferId = KeyUtf8(request, L"transferId");
    const std::int32_t transferType = KeyInt(request, L"transferType", 0);

    if (action == L"uploadState") {
        manager->GetWebpageUploadTransferState(transferId, m_reply);
    } else if (action == L"downloadState") {
        manager->GetWebpageDownloadTransferState(transferId, m_reply);
    } else if (action == L"transferStart") {
        m_reply = BoolText(manager->StartTransfer(
            transferType, transferId, KeyText(request, L"param"), KeyBool(request, L"retryTransfer", false),
            KeyInt(request, L"retryTransferCount", 0), KeyUtf8(request, L"origin"), KeyUtf8(request, L"referer"),
            KeyBool(request, L"execute", false)));
    } else if (action == L"transferCancel") {
        m_reply = BoolText(manager->CancelTransfer(transferType, transferId,
                                                   KeyBool(request, L"terminateByCommand", false),
                                                   KeyBool(request, L"stopRetryTransfer", false)));
    } else if (action == L"transferPause") {
        m_reply = BoolText(manager->PauseTransfer(transferType, transferId));
    } else if (action == L"transferAllCancel") {
        switch (transferType) {
        case 1:
            manager->CancelAllUploadThread();
            break;
        case 2:
            manager->CancelAllDownloadThread();
            break;
        case 3:
            manager->CancelAllWebpageUploadThread();
            break;
        case 4:
            manager->CancelAllWebpageDownloadThread();
            break;
        default:
            break;
        }
    } else if (action == L"addMakeFilesInfo") {
        m_reply = GetJsonResult(manager->AddMakeFilesInfo(transferId, KeyText(request, L"fileInfo")), 0);
    } else {
        m_reply = GetJsonResult(manager->AddDownloadFiles(transferId, KeyText(request, L"param")), 0);
    }
    return true;
}
