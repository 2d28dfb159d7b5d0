#include "engine/pagejob/PageJobResults.h"

#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/PageDownloadResults.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/jobreport/PageUploadDocuments.h"

std::wstring PageResult::Text() const
{
    return L"{\"files\":" + Utf8ToWide(files) + L"}";
}

PageResult PageEndResult(const PageFileWalk& walk, bool pause, bool clearFirstCompleted,
                         const PageFileVisitor& storeCleared, const PageFileEntry& entry)
{
    // Each entry is written as it is made, in UTF-8, the form the result is
    // kept in: a document of every entry, its writer's buffer and the wide
    // text together came to several times the result's size, the job's
    // peak memory with thousands of files.
    std::string files = "[";
    WAllocator allocator;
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
        if (files.size() > 1)
            files += ',';
        files += WideToUtf8(WriteJson(entry(file, firstCompleted, allocator)));
        allocator.Clear();
    });
    files += ']';
    PageResult result;
    result.files = std::move(files);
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
                                       pause ? ePageUploadEntry::Pause : ePageUploadEntry::End,
                                       firstCompleted, timeUnit, allocator);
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
                CTransferInfoDBManager::Instance()->InsertDownloadFirstTransferCompleted(transferId, download,
                                                                                         false);
        })
                     : PageFileVisitor(),
        [&](const std::shared_ptr<CFileInfo>& file, bool firstCompleted, WAllocator& allocator) {
            return PageDownloadResultEntry(file, list, settings,
                                           pause ? PageResultKind::Pause : PageResultKind::End,
                                           firstCompleted, allocator);
        });
}

void CKeptEndEntries::Listed(const std::string& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_places.emplace(uniqueId, m_entries.size()).second)
        m_entries.emplace_back();
}

void CKeptEndEntries::ListedOutOfOrder()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inOrder = false;
}

void CKeptEndEntries::Keep(const std::string& uniqueId, const WValue& entry)
{
    std::string text = WideToUtf8(WriteJson(entry));
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto place = m_places.find(uniqueId);
    if (place == m_places.end())
        return;
    std::string& kept = m_entries[place->second];
    if (kept.empty())
        ++m_kept;
    kept = std::move(text);
}

std::optional<PageResult> CKeptEndEntries::TakeResult(std::size_t fileCount)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_inOrder || m_kept != m_entries.size() || m_kept != fileCount)
        return std::nullopt;
    std::size_t length = 2;
    for (const std::string& entry : m_entries)
        length += entry.size() + 1;
    std::string files;
    files.reserve(length);
    files += '[';
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (i > 0)
            files += ',';
        files += m_entries[i];
        std::string().swap(m_entries[i]);
    }
    m_kept = 0;
    files += ']';
    PageResult result;
    result.files = std::move(files);
    return result;
}

void CKeptEndEntries::ClearKept()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::string& entry : m_entries)
        std::string().swap(entry);
    m_kept = 0;
}
