#pragma once

// One session of an ECM upload job: the upload sender whose one request per
// file stores the whole file as one document on the ECM server (the
// settings' and the file's post data and the document fields, then the
// file part streamed from the open file), and whose request for an empty
// folder registers the folder and gives it the authority setting. The
// reply is the server's JSON; the upload sender settles the outcome
// (counters, completion, the owner's retry, skip or cancel).

#include <memory>

#include "engine/upload/UploadTransferThread.h"

class CKeldaECMUploadTransferThread : public CUploadTransferThread {
public:
    // Starts the thread; throws boost::thread_resource_error when it cannot.
    CKeldaECMUploadTransferThread(int index, CTransferManagerBaseThread* job,
                                  std::shared_ptr<CPropertyDataBase> settings,
                                  std::shared_ptr<CFileInfoList> fileInfoList, CTransferQueue* transferQueue);
    ~CKeldaECMUploadTransferThread() override;

    // True when the document was stored (or the folder registered), when
    // the exchange ended only because the job stops or failed already, and
    // when there is nothing to send: the file was passed, or the job no
    // longer lists it (the item is then dropped). False with the error
    // filled.
    bool SendAttachFile(const std::shared_ptr<CUploadTransferItem>& item, CTransferError& error) override;

protected:
    const wchar_t* ThreadLogName() const override { return L"CKeldaECMUploadTransferThread"; }
    bool SendsSliceByPut(const CUploadFileInfo&) const override { return false; }
};
