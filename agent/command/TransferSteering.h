#pragma once

// What the transfer commands ask of the dispatcher, the retry scheduler and
// the transfer-state database. The agent's form forwards to those managers;
// tests install one that records the calls. A transfer that the actor may
// not act on is none to it; a record queued for an actor carries it in its
// requester uid, which the dispatcher judges again.

#include <memory>
#include <string>

#include "agent/dispatcher/TransferActor.h"
#include "common/json/JsonValue.h"

class CTransferInfo;
class CTransferDownloadInfo;

class CTransferSteering {
public:
    virtual ~CTransferSteering() = default;

    virtual bool HasUploadJob(const std::string& transferId, const TransferActor& actor) = 0;
    virtual bool HasDownloadJob(const std::string& transferId, const TransferActor& actor) = 0;
    // A stored request with the id in the transfer-state database.
    virtual bool HasStoredTransfer(const std::string& transferId, const TransferActor& actor) = 0;

    virtual void StartUpload(std::shared_ptr<CTransferInfo> request) = 0;
    virtual void PauseUpload(std::shared_ptr<CTransferInfo> request) = 0;
    virtual void ResumeUpload(std::shared_ptr<CTransferInfo> request) = 0;
    virtual void CancelUpload(std::shared_ptr<CTransferInfo> request, bool byCommand, bool stopRetry) = 0;
    virtual void StartDownload(std::shared_ptr<CTransferDownloadInfo> request) = 0;
    virtual void PauseDownload(std::shared_ptr<CTransferDownloadInfo> request) = 0;
    virtual void ResumeDownload(std::shared_ptr<CTransferDownloadInfo> request) = 0;
    virtual void CancelDownload(std::shared_ptr<CTransferDownloadInfo> request, bool byCommand,
                                bool stopRetry) = 0;
    virtual bool AddDownloadFiles(const std::string& transferId, const WValue& files, bool finish,
                                  const std::wstring& paramText) = 0;

    virtual bool RetryTransfer(const std::string& transferId) = 0;
    virtual void StopRetryTransfer(const std::string& transferId) = 0;
    virtual void RemoveRetry(const std::string& transferId) = 0;
};

// The steering in use: the agent's managers unless one was installed.
std::shared_ptr<CTransferSteering> TransferSteering();
// Installs a steering (an empty pointer puts the agent's back).
void InstallTransferSteering(std::shared_ptr<CTransferSteering> steering);
