#pragma once

// The transfer jobs' and the dispatcher's way to the desktop: the tray
// manager's requests behind the dispatcher's tray interface.

#include "agent/dispatcher/DispatcherServices.h"

class CTrayManagerTransferControl : public CTrayTransferControl {
public:
    void TrayTransferAllCancel(eTransferInfoType type) override;
    bool SendOpenAskResumeDialog(const std::wstring& userName, const std::string& transferId,
                                 const std::wstring& filePath, const std::wstring& autoFileName,
                                 std::uint64_t fileSize, bool resumable, const std::wstring& language,
                                 const std::wstring& resource,
                                 std::optional<std::uint64_t> receivedBytes) override;
    bool IsExistProcess(const std::wstring& userName) override;
    bool TrayTransferStart(const std::wstring& userName, eTransferInfoType type,
                           const std::string& transferId, const std::wstring& requestParams,
                           const std::string& origin, const std::string& referer, bool retry,
                           std::int32_t retryCount, bool execute) override;
    void TrayTransferPause(const std::wstring& userName, eTransferInfoType type,
                           const std::string& transferId) override;
    void TrayTransferCancel(const std::wstring& userName, eTransferInfoType type,
                            const std::string& transferId, bool terminateByCommand, bool stopRetry) override;
    bool AddDownloadFiles(const std::wstring& userName, const std::string& transferId,
                          const std::wstring& requestText) override;
    bool AddMakeFilesInfo(const std::wstring& userName, const std::string& transferId,
                          const std::wstring& filesJson) override;
    std::vector<std::wstring> SendGetProxyUrlList(const std::wstring& userName,
                                                  const std::wstring& url) override;
    bool SendOpenFolder(const std::wstring& userName, const std::wstring& folderPath) override;
    bool SendExecuteFile(const std::wstring& userName, const std::wstring& filePath) override;
    bool ServesUser(const std::wstring& userName, uid_t uid) override;
};
