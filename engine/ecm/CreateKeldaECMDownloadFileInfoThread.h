#pragma once

// The file-info producer of an ECM folder download: each announced item
// names one folder on the customer's document-management server. The
// producer walks it depth first, a folder's files (in pages of 100) before
// its subfolders, and hands one download record per file, and one folder
// record per empty leaf folder, to the job; the download engine fetches the
// files from their download URLs.

#include <memory>
#include <string>

#include "engine/download/CreateDownloadFileInfoThread.h"

class CAdditionKeldaECMDownloadFileInfo;
class CDownloadFileInfo;

class CCreateKeldaECMDownloadFileInfoThread : public CCreateDownloadFileInfoThread {
public:
    CCreateKeldaECMDownloadFileInfoThread(CTransferManagerBaseThread* job,
                                          std::shared_ptr<CPropertyDataBase> settings);
    ~CCreateKeldaECMDownloadFileInfoThread() override;

    // Walks the subfolders of the folder (the item's own folder when
    // topLevel, whose files are paged first); false when a request failed
    // or a stop came.
    bool GetKeldaUserlv(const std::wstring& url, const std::wstring& user, const std::string& folderId,
                        const std::shared_ptr<CAdditionKeldaECMDownloadFileInfo>& item, bool topLevel);
    // One page of the folder's files and the pages after it; found is set
    // when the page lists a file.
    bool GetPage(const std::wstring& url, const std::wstring& user, const std::string& folderId,
                 const std::wstring& savePath, int pageNumber, int pageSize,
                 const std::shared_ptr<CAdditionKeldaECMDownloadFileInfo>& item, bool& found);

protected:
    // Walks the item's folder; a failed walk goes to the owner.
    void HandleItem(const std::shared_ptr<CAdditionDownloadFileInfo>& item) override;

private:
    bool StopRequested() const;
    // Waits while the job holds too many files in work; false on a stop.
    bool WaitForRoom();
    // A record of the item; empty (logged, the job marked as skipping with
    // an error) when its name or folder would leave the download folder.
    std::shared_ptr<CDownloadFileInfo> MakeRecord(const CAdditionKeldaECMDownloadFileInfo& item,
                                                  const std::string& uniqueId, const std::wstring& url,
                                                  const std::wstring& name, std::uint64_t size,
                                                  const std::wstring& folderName, bool folder);
    void Offer(const CAdditionKeldaECMDownloadFileInfo& item,
               const std::shared_ptr<CDownloadFileInfo>& record);
    // A walk that failed on the server's side: the owner decides; true to
    // walk the item again.
    bool WalkFailed(const CAdditionKeldaECMDownloadFileInfo& item);
};
