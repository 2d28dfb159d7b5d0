#include "engine/ecm/CreateKeldaECMUploadFileInfoThread.h"

CCreateKeldaECMUploadFileInfoThread::CCreateKeldaECMUploadFileInfoThread(
    CTransferManagerBaseThread* job, std::shared_ptr<CPropertyDataBase> settings)
    : CCreateUploadFileInfoThread(job, std::move(settings),
                                  Rules{L"CreateKeldaECMUploadFileInfoThread", false, false})
{
}

CCreateKeldaECMUploadFileInfoThread::~CCreateKeldaECMUploadFileInfoThread() = default;
