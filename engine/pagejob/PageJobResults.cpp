#include "engine/pagejob/PageJobResults.h"

#include "common/json/JsonWriter.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/PageDownloadResults.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/jobreport/PageUploadDocuments.h"

PageResult PageEndResult(const PageFileWalk& walk, bool pause, bool clearFirstCompleted,
                         const PageFileVisitor& storeCleared, const PageFileEntry& entry)
{
    WDocument document;
    WAllocator& allocator = document.GetAllocator();
    WValue files(rapidjson::kArrayType);
    walk([&](const std::shared_ptr<CFileInfo>& file) {
        bool firstCompleted = false;
        auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
        if (!pause && transfer && transfer->IsTransferCompleted()) {
            firstCompleted = transfer->IsFirstTransferCompleted();
            if (clearFirstCompleted)
                transfer->IsFirstTransferCompleted(false);
            if (storeCleared)
                storeCleared(file);
        }
        files.PushBack(entry(file, firstCompleted, allocator), allocator);
    });
    PageResult result;
    result.files = WriteJson(files);
    return result;
}

PageResult PageUploadEndResult(const PageFileWalk& walk, const std::shared_ptr<CFileInfoList>& list,
                               const std::map<std::wstring, std::wstring>& settingsPostData,
                               const std::string& transferId, bool pause, bool clearFirstCompleted,
                               bool storeCleared, std::int64_t timeUnit)
{
    return PageEndResult(
        walk, pause, clearFirstCompleted,
        storeCleared ? PageFileVisitor([&](const std::shared_ptr<CFileInfo>& file) {
            CTransferInfoDBManager::Instance()->InsertUploadFirstTransferCompleted(transferId, file, false);
        })
                     : PageFileVisitor(),
        [&](const std::shared_ptr<CFileInfo>& file, bool firstCompleted, WAllocator& allocator) {
            return PageUploadFileEntry(file, list, settingsPostData,
                                       pause ? ePageUploadEntry::Pause : ePageUploadEntry::End, firstCompleted,
                                       timeUnit, allocator);
        });
}

PageResult PageDownloadEndResult(const PageFileWalk& walk, const std::shared_ptr<CFileInfoList>& list,
                                 const CPropertyDataBase& settings, const std::string& transferId, bool pause,
                                 bool clearFirstCompleted, bool storeCleared)
{
    return PageEndResult(
        walk, pause, clearFirstCompleted,
        storeCleared ? PageFileVisitor([&](const std::shared_ptr<CFileInfo>& file) {
            if (auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file))
                CTransferInfoDBManager::Instance()->InsertDownloadFirstTransferCompleted(transferId, download, false);
        })
                     : PageFileVisitor(),
        [&](const std::shared_ptr<CFileInfo>& file, bool firstCompleted, WAllocator& allocator) {
            return PageDownloadResultEntry(file, list, settings, pause ? PageResultKind::Pause : PageResultKind::End,
                                           firstCompleted, allocator);
        });
}
