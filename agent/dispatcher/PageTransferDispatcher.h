#pragma once

// What the page actions ask of the transfer dispatcher: queue the start,
// pause and cancel of page uploads and downloads, and read their page state
// by transfer id. The dispatcher implements it; tests put a fake in its place.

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

    virtual bool HasWebpageUploadTransferID(const std::string& transferId) = 0;
    virtual bool HasWebpageDownloadTransferID(const std::string& transferId) = 0;
    // The job's page state document and true; without a job, whether the id
    // is being created (state left empty).
    virtual bool GetWebpageUploadTransferState(const std::string& transferId, std::wstring& state) = 0;
    virtual bool GetWebpageDownloadTransferState(const std::string& transferId, std::wstring& state) = 0;
    // The same in UTF-8, the form the page is sent; the dispatcher writes
    // it without a wide copy of a large job's files.
    virtual bool GetWebpageUploadTransferStateUtf8(const std::string& transferId, PageStateText& state)
    {
        std::wstring wide;
        const bool found = GetWebpageUploadTransferState(transferId, wide);
        state = PageStateText();
        state.before = WideToUtf8(wide);
        return found;
    }
    virtual bool GetWebpageDownloadTransferStateUtf8(const std::string& transferId, PageStateText& state)
    {
        std::wstring wide;
        const bool found = GetWebpageDownloadTransferState(transferId, wide);
        state = PageStateText();
        state.before = WideToUtf8(wide);
        return found;
    }
    // A batch of files for the running page upload; false without one.
    virtual bool AddUploadFiles(const std::string& transferId, const std::wstring& filesJson) = 0;
    // The user id of the local user who started the running page upload;
    // -1 when there is none or it names none.
    virtual std::int64_t WebpageUploadRequesterUid(const std::string& transferId)
    {
        (void)transferId;
        return -1;
    }
};
