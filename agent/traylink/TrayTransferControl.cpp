#include "agent/traylink/TrayTransferControl.h"

#include "agent/traylink/TolvtrayManager.h"

void CTrayManagerTransferControl::TrayTransferAllCancel(eTransferInfoType type)
{
    CTolvtrayManager::Instance()->TrayTransferAllCancel(type);
}

bool CTrayManagerTransferControl::SendOpenAskResumeDialog(
    const std::wstring& userName, const std::string& transferId, const std::wstring& filePath,
    const std::wstring& autoFileName, std::uint64_t fileSize, bool resumable, const std::wstring& language,
    const std::wstring& resource, std::optional<std::uint64_t> receivedBytes)
{
    return CTolvtrayManager::Instance()->SendOpenAskResumeDialog(
        userName, transferId, filePath, autoFileName, fileSize, resumable, language, resource, receivedBytes);
}

bool CTrayManagerTransferControl::IsExistProcess(const std::wstring& userName)
{
    return CTolvtrayManager::Instance()->IsExistProcess(userName);
}

bool CTrayManagerTransferControl::TrayTransferStart(const std::wstring& userName, eTransferInfoType type,
                                                    const std::string& transferId,
                                                    const std::wstring& requestParams,
                                                    const std::string& origin, const std::string& referer,
                                                    bool retry, std::int32_t retryCount, bool execute)
{
    return CTolvtrayManager::Instance()->TrayTransferStart(userName, type, transferId, requestParams, origin,
                                                           referer, retry, retryCount, execute);
}

void CTrayManagerTransferControl::TrayTransferPause(const std::wstring& userName, eTransferInfoType type,
                                                    const std::string& transferId)
{
    CTolvtrayManager::Instance()->TrayTransferPause(userName, type, transferId);
}

void CTrayManagerTransferControl::TrayTransferCancel(const std::wstring& userName, eTransferInfoType type,
                                                     const std::string& transferId, bool terminateByCommand,
                                                     bool stopRetry)
{
    CTolvtrayManager::Instance()->TrayTransferCancel(userName, type, transferId, terminateByCommand,
                                                     stopRetry);
}

bool CTrayManagerTransferControl::AddDownloadFiles(const std::wstring& userName,
                                                   const std::string& transferId,
                                                   const std::wstring& requestText)
{
    return CTolvtrayManager::Instance()->AddDownloadFiles(userName, transferId, requestText);
}

bool CTrayManagerTransferControl::AddMakeFilesInfo(const std::wstring& userName,
                                                   const std::string& transferId,
                                                   const std::wstring& filesJson)
{
    return CTolvtrayManager::Instance()->AddMakeFilesInfo(userName, transferId, filesJson);
}

std::vector<std::wstring> CTrayManagerTransferControl::SendGetProxyUrlList(const std::wstring& userName,
                                                                           const std::wstring& url)
{
    return CTolvtrayManager::Instance()->SendGetProxyUrlList(userName, url);
}

bool CTrayManagerTransferControl::SendOpenFolder(const std::wstring& userName, const std::wstring& folderPath)
{
    return CTolvtrayManager::Instance()->SendOpenFolder(userName, folderPath);
}

bool CTrayManagerTransferControl::SendExecuteFile(const std::wstring& userName, const std::wstring& filePath)
{
    return CTolvtrayManager::Instance()->SendExecuteFile(userName, filePath);
}

bool CTrayManagerTransferControl::ServesUser(const std::wstring& userName, uid_t uid)
{
    return CTolvtrayManager::Instance()->ServesUser(uid, userName);
}
