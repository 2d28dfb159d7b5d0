#pragma once

// What the page actions ask of the transfer dispatcher: queue the start,
// pause and cancel of page uploads and downloads, and read their page state
// by transfer id. The dispatcher implements it; tests put a fake in its place.
//
// Each query names who asks (TransferActor): a transfer the actor may not
// act on is answered as no transfer. A queued record carries its actor in
// its requester uid (TransferActor::RecordUid), which the dispatcher judges
// again when it takes the item.

#include "agent/dispatcher/TransferActor.h"
#include "common/util/TextConversion.h"
#include "engine/pagejob/PageStateText.h"

#include <cstdint>
#include <memory>
#include <string>

class CWebpageTransferInfo;
class CWebpageDownloadTransferInfo;

class CPageTransferDispatcher {
public:
    virtual ~CPageTransferDispatcher() = default;

    virtual void PushStartWebpageUpload(std::shared_ptr<CWebpageTransferInfo> request) = 0;
    virtual void PushPauseWebpageUpload(std::shared_ptr<CWebpageTransferInfo> request) = 0;
    virtual void PushTerminateWebpageUpload(std::shared_ptr<CWebpageTransferInfo> request) = 0;
    virtual void PushStartWebpageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) = 0;
    virtual void PushPauseWebpageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) = 0;
    virtual void PushTerminateWebpageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) = 0;

    virtual bool HasWebpageUploadTransferID(const std::string& transferId, const TransferActor& actor) = 0;
    virtual bool HasWebpageDownloadTransferID(const std::string& transferId, const TransferActor& actor) = 0;
    // The job's page state document and true; without a job (or one the
    // actor may not see), whether the actor's start of the id is being
    // created (state left empty).
    virtual bool GetWebpageUploadTransferState(const std::string& transferId, const TransferActor& actor,
                                               std::wstring& state) = 0;
    virtual bool GetWebpageDownloadTransferState(const std::string& transferId, const TransferActor& actor,
                                                 std::wstring& state) = 0;
    // The same in UTF-8, the form the page is sent; the dispatcher writes
    // it without a wide copy of a large job's files.
    virtual bool GetWebpageUploadTransferStateUtf8(const std::string& transferId, const TransferActor& actor,
                                                   PageStateText& state)
    {
        std::wstring wide;
        const bool found = GetWebpageUploadTransferState(transferId, actor, wide);
        state = PageStateText();
        state.before = WideToUtf8(wide);
        return found;
    }
    virtual bool GetWebpageDownloadTransferStateUtf8(const std::string& transferId,
                                                     const TransferActor& actor, PageStateText& state)
    {
        std::wstring wide;
        const bool found = GetWebpageDownloadTransferState(transferId, actor, wide);
        state = PageStateText();
        state.before = WideToUtf8(wide);
        return found;
    }
    // A batch of files for the running page upload; false without one the
    // actor may act on.
    virtual bool AddUploadFiles(const std::string& transferId, const TransferActor& actor,
                                const std::wstring& filesJson) = 0;
};
