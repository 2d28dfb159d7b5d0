#pragma once

// A page download from the customer's document-management (ECM) server:
// the ordinary download job whose file-info producer walks the announced
// server folders (CCreateKeldaECMDownloadFileInfoThread) instead of taking
// the announced files as they are.

#include "engine/download/DownloadManagerThread.h"

class CKeldaECMDownloadManagerThread : public CDownloadManagerThread {
public:
    using CDownloadManagerThread::CDownloadManagerThread;
    ~CKeldaECMDownloadManagerThread() override;

    bool CreateFileInfoThread() override;
};
