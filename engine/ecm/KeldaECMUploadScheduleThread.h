#pragma once

// The schedule object of an ECM upload job: the upload schedule workers with
// one slice per file (the whole file) and no request of their own. The
// registration step only names the file's place on the server (and gives
// monitoring its server); the completion step records the file as done
// once its sender has stored the document.

#include <memory>
#include <string>

#include "engine/upload/UploadScheduleThread.h"

class CKeldaECMUploadScheduleThread : public CUploadScheduleThread {
public:
    using CUploadScheduleThread::CUploadScheduleThread;
    ~CKeldaECMUploadScheduleThread() override;

    // The slice size is the file's size.
    void SetSliceSize(const std::shared_ptr<CTransferFileInfo>& file) override;
    // Local: the start time, the server folder and name, the monitoring
    // server report. Always true.
    bool SendGetFileInfo(const std::shared_ptr<CTolvCURL>& curl, const std::shared_ptr<CUploadFileInfo>& file,
                         std::wstring& resumeInfo, CTransferError& error, bool& viaWait) override;
    // A new transfer starts the file from its first byte; an earlier run's
    // bytes count again under the "relay" policy (true: store the records).
    bool LoadResumeFile(const std::shared_ptr<CTransferFileInfo>& file,
                        const std::wstring& resumeInfo) override;
    // Local: the file counts as completed. Always true.
    bool SendAttachFileCompleted(const std::shared_ptr<CTolvCURL>& curl,
                                 const std::shared_ptr<CUploadFileInfo>& file, CTransferError& error,
                                 bool& viaWait) override;
};
