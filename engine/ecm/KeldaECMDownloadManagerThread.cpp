#include "engine/ecm/KeldaECMDownloadManagerThread.h"

#include "engine/ecm/CreateKeldaECMDownloadFileInfoThread.h"

CKeldaECMDownloadManagerThread::~CKeldaECMDownloadManagerThread() = default;

bool CKeldaECMDownloadManagerThread::CreateFileInfoThread()
{
    if (createFileInfoThread)
        return false;
    createFileInfoThread = std::make_shared<CCreateKeldaECMDownloadFileInfoThread>(this, propertyData);
    return createFileInfoThread->Run();
}
