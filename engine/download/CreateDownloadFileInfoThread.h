#pragma once

// The file-info producer of an ordinary download job: turns the items
// announced to the job into download file records, a single file per item
// or, for a "virtual" item, one record per file of a list that the server
// hands out page by page ("&_offset=" the number of files read so far). It
// drains the announced items and ends.

#include <memory>
#include <string>

#include "engine/job/WorkerThreadBases.h"

class CAdditionDownloadFileInfo;
class CDownloadFileInfo;

class CCreateDownloadFileInfoThread : public CCreateFileInfoBaseThread {
public:
    CCreateDownloadFileInfoThread(CTransferManagerBaseThread* job,
                                  std::shared_ptr<CPropertyDataBase> settings);
    ~CCreateDownloadFileInfoThread() override;

    // One page of a list: the reply body, or empty when the request failed
    // or the server answered other than 2xx.
    std::wstring RecieveDownloadFileInfo(const std::wstring& url, int offset);

protected:
    void Entry() override;
    // One announced item, taken while the producer is marked busy.
    virtual void HandleItem(const std::shared_ptr<CAdditionDownloadFileInfo>& item);
    // The item's values every record of it carries: execute flag, server
    // values, slice transfer, post data and yel info.
    static void CopyItemValues(const CAdditionDownloadFileInfo& item, CDownloadFileInfo& record);

private:
    // The record of one file of an item; empty when the name would leave
    // the download folder.
    std::shared_ptr<CDownloadFileInfo> MakeRecord(const CAdditionDownloadFileInfo& item,
                                                  const std::wstring& url, const std::wstring& name,
                                                  std::uint64_t size);
    void Offer(const CAdditionDownloadFileInfo& item, const std::shared_ptr<CDownloadFileInfo>& record);
    void ReadPages(const CAdditionDownloadFileInfo& item);
    // A page that could not be read: the owner decides; true to ask again.
    bool PageFailed(const CAdditionDownloadFileInfo& item, int offset, const std::wstring& what);
};
