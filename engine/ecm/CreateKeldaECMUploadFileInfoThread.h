#pragma once

// The file-info producer of an ECM upload job: the upload producer whose
// records never ask for compression (the record kind follows only the
// item's transfer mode) and which registers no file of zero bytes.

#include "engine/upload/CreateUploadFileInfoThread.h"

class CCreateKeldaECMUploadFileInfoThread : public CCreateUploadFileInfoThread {
public:
    CCreateKeldaECMUploadFileInfoThread(CTransferManagerBaseThread* job,
                                        std::shared_ptr<CPropertyDataBase> settings);
    ~CCreateKeldaECMUploadFileInfoThread() override;
};
