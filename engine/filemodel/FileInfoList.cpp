// The file list of one transfer: containers, limits, callbacks and lookups.

#include "engine/filemodel/FileInfoList.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "engine/filemodel/CompressFileInfo.h"
#include "engine/filemodel/DecompressFileInfo.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/NasDownloadFileInfo.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/filemodel/UploadFileInfo.h"

std::shared_ptr<CFileInfo> CFileInfoList::CreateUploadFileInfo(eTransferMode mode, const unsigned char* key,
                                                               const unsigned char* iv)
{
    return CreateUploadRecord(mode, key, iv);
}

std::shared_ptr<CUploadFileInfo>
CFileInfoList::CreateUploadRecord(eTransferMode mode, const unsigned char* key, const unsigned char* iv)
{
    switch (mode) {
    case TRANSFER_MODE_ENCRYPT: {
        auto record = std::make_shared<CEncryptFileInfo>();
        record->SetCrypt(true);
        record->SetEncryptKey(key);
        record->SetEncryptIV(iv);
        return record;
    }
    case TRANSFER_MODE_COMPRESS: {
        auto record = std::make_shared<CCompressFileInfo>();
        record->SetCompress(true);
        return record;
    }
    default:
        return std::make_shared<CUploadFileInfo>();
    }
}

std::shared_ptr<CFileInfo> CFileInfoList::CreateDownloadFileInfo(eTransferMode mode, const unsigned char* key,
                                                                 const unsigned char* iv)
{
    switch (mode) {
    case TRANSFER_MODE_ENCRYPT: {
        auto record = std::make_shared<CDecryptFileInfo>();
        record->SetCrypt(true);
        record->SetDecryptKey(key);
        record->SetDecryptIV(iv);
        return record;
    }
    case TRANSFER_MODE_COMPRESS: {
        auto record = std::make_shared<CDecompressFileInfo>();
        record->SetCompress(true);
        return record;
    }
    case TRANSFER_MODE_NAS:
        return std::make_shared<CNasDownloadFileInfo>();
    default:
        return std::make_shared<CDownloadFileInfo>();
    }
}

// ---- adding and removing ----

bool CFileInfoList::InsertFileInfo(std::shared_ptr<CFileInfo> fileInfo)
{
    if (!fileInfo) {
        return false;
    }
    UniqueLock mapLock(m_mapMutex);
    UniqueLock orderLock(m_orderMutex);

    const std::uint64_t maxCount = m_maxFileCount.load();
    if (maxCount != 0 && m_acceptedCount + 1 > maxCount) {
        m_maxFileError.store(true);
        m_maxFileCountError.store(true);
        return false;
    }
    const std::uint64_t maxSize = m_maxTotalFileSize.load();
    const std::uint64_t fileSize = fileInfo->GetFileSize();
    // Written so that a huge size cannot wrap around the sum.
    if (maxSize != 0 && (m_acceptedSize > maxSize || fileSize > maxSize - m_acceptedSize)) {
        m_maxFileError.store(true);
        m_maxTotalFileSizeError.store(true);
        return false;
    }
    // Restores earlier progress; the answer does not decide the insert.
    CallLoadFromFile(fileInfo);
    std::string uniqueId = fileInfo->GetUniqueId();
    const auto inserted = m_fileInfos.try_emplace(std::move(uniqueId), std::move(fileInfo));
    if (!inserted.second) {
        return false;
    }
    m_fileInfoOrder.PushBack(inserted.first->first);
    ++m_acceptedCount;
    m_acceptedSize += fileSize;
    return true;
}

bool CFileInfoList::HasRoomFor(std::uint64_t count, std::uint64_t size) const
{
    SharedLock mapLock(m_mapMutex);
    const std::uint64_t maxCount = m_maxFileCount.load();
    if (maxCount != 0 && (m_acceptedCount > maxCount || count > maxCount - m_acceptedCount)) {
        return false;
    }
    const std::uint64_t maxSize = m_maxTotalFileSize.load();
    return maxSize == 0 || (m_acceptedSize <= maxSize && size <= maxSize - m_acceptedSize);
}

void CFileInfoList::InsertFileInfoFromDb(std::shared_ptr<CFileInfo> fileInfo)
{
    if (!fileInfo) {
        return;
    }
    UniqueLock mapLock(m_mapMutex);
    UniqueLock orderLock(m_orderMutex);
    const std::string uniqueId = fileInfo->GetUniqueId();
    if (m_fileInfos.emplace(uniqueId, std::move(fileInfo)).second) {
        m_fileInfoOrder.PushBack(uniqueId);
    }
}

void CFileInfoList::ReserveFileInfos(std::size_t count)
{
    UniqueLock mapLock(m_mapMutex);
    m_fileInfos.reserve(m_fileInfos.size() + count);
}

void CFileInfoList::InsertFileInfoOrder(const std::string& uniqueId)
{
    UniqueLock orderLock(m_orderMutex);
    m_fileInfoOrder.PushBack(uniqueId);
}

void CFileInfoList::EraseFileInfo(std::int32_t position)
{
    UniqueLock mapLock(m_mapMutex);
    UniqueLock orderLock(m_orderMutex);
    if (position < 0 || static_cast<std::size_t>(position) >= m_fileInfoOrder.Size()) {
        return;
    }
    const std::string uniqueId = m_fileInfoOrder.At(static_cast<std::size_t>(position));
    m_fileInfos.erase(uniqueId);
    m_fileInfoOrder.Erase(uniqueId);
}

void CFileInfoList::EraseFileInfo(const std::string& uniqueId)
{
    std::shared_ptr<CFileInfo> erased;
    UniqueLock mapLock(m_mapMutex);
    UniqueLock orderLock(m_orderMutex);
    erased = TakeFileInfoLocked(uniqueId);
}

void CFileInfoList::EraseFileInfos(const std::vector<const CFileInfo*>& records,
                                   const std::vector<ReleasedFiles>& finished)
{
    // Declared before the locks: a record whose last holder is the map is
    // destroyed after they are let go, not while every reader waits.
    std::vector<std::shared_ptr<CFileInfo>> erased;
    erased.reserve(records.size());
    UniqueLock mapLock(m_mapMutex);
    UniqueLock orderLock(m_orderMutex);
    for (std::size_t i = 0; i < records.size(); ++i) {
        erased.push_back(
            records[i]->ReadUniqueId([this](const std::string& id) { return TakeFileInfoLocked(id); }));
        // A record let go of twice is counted once.
        if (erased.back() && i < finished.size())
            m_released += finished[i];
    }
}

std::shared_ptr<CFileInfo> CFileInfoList::TakeFileInfoLocked(const std::string& uniqueId)
{
    m_fileInfoOrder.Erase(uniqueId);
    std::shared_ptr<CFileInfo> taken;
    const auto found = m_fileInfos.find(uniqueId);
    if (found != m_fileInfos.end()) {
        taken = std::move(found->second);
        m_fileInfos.erase(found);
    }
    return taken;
}

void CFileInfoList::Clear()
{
    UniqueLock mapLock(m_mapMutex);
    UniqueLock orderLock(m_orderMutex);
    m_fileInfoOrder.Clear();
    m_fileInfos.clear();
    // The let-go records' tally goes with the records.
    m_released = ReleasedFiles();
}

void CFileInfoList::InsertFileSlice(const std::string& uniqueId, std::shared_ptr<CFileSlice> slice)
{
    UniqueLock mapLock(m_mapMutex);
    const auto found = m_fileInfos.find(uniqueId);
    if (found == m_fileInfos.end()) {
        return;
    }
    if (auto* record = dynamic_cast<CTransferFileInfo*>(found->second.get())) {
        record->InsertFileSlices(std::move(slice));
    }
}

// ---- lookups ----

std::shared_ptr<CFileInfo> CFileInfoList::GetFileInfo(const std::string& uniqueId) const
{
    SharedLock mapLock(m_mapMutex);
    const auto found = m_fileInfos.find(uniqueId);
    return found == m_fileInfos.end() ? nullptr : found->second;
}

template <typename Iterator>
std::vector<std::shared_ptr<CFileInfo>> CFileInfoList::FindFileInfos(Iterator begin, Iterator end) const
{
    std::vector<std::shared_ptr<CFileInfo>> records;
    records.reserve(static_cast<std::size_t>(std::distance(begin, end)));
    SharedLock mapLock(m_mapMutex);
    for (; begin != end; ++begin) {
        const auto found = m_fileInfos.find(*begin);
        records.push_back(found == m_fileInfos.end() ? nullptr : found->second);
    }
    return records;
}

std::vector<std::shared_ptr<CFileInfo>>
CFileInfoList::GetFileInfos(const std::vector<std::string>& uniqueIds) const
{
    return FindFileInfos(uniqueIds.begin(), uniqueIds.end());
}

std::vector<std::shared_ptr<CFileInfo>>
CFileInfoList::GetFileInfos(const std::deque<std::string>& uniqueIds) const
{
    return FindFileInfos(uniqueIds.begin(), uniqueIds.end());
}

std::vector<std::shared_ptr<CFileInfo>> CFileInfoList::GetFileInfos(const std::deque<std::string>& uniqueIds,
                                                                    std::size_t first,
                                                                    std::size_t count) const
{
    const std::size_t from = std::min(first, uniqueIds.size());
    const std::size_t to = from + std::min(count, uniqueIds.size() - from);
    return FindFileInfos(uniqueIds.begin() + static_cast<std::ptrdiff_t>(from),
                         uniqueIds.begin() + static_cast<std::ptrdiff_t>(to));
}

bool CFileInfoList::HasUniqueId(const std::string& uniqueId) const
{
    SharedLock mapLock(m_mapMutex);
    return m_fileInfos.count(uniqueId) != 0;
}

std::shared_ptr<CFileInfo> CFileInfoList::GetFileInfo(std::int32_t position) const
{
    SharedLock mapLock(m_mapMutex);
    SharedLock orderLock(m_orderMutex);
    if (position < 0 || static_cast<std::size_t>(position) >= m_fileInfoOrder.Size()) {
        return nullptr;
    }
    const auto found = m_fileInfos.find(m_fileInfoOrder.At(static_cast<std::size_t>(position)));
    return found == m_fileInfos.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<CFileInfo>> CFileInfoList::GetFileInfo(std::int32_t start,
                                                                   std::int32_t count) const
{
    std::vector<std::shared_ptr<CFileInfo>> records;
    SharedLock mapLock(m_mapMutex);
    SharedLock orderLock(m_orderMutex);
    if (start < 0 || count <= 0 || static_cast<std::size_t>(start) >= m_fileInfoOrder.Size()) {
        return records;
    }
    const std::size_t end =
        std::min(m_fileInfoOrder.Size(), static_cast<std::size_t>(start) + static_cast<std::size_t>(count));
    for (std::size_t i = static_cast<std::size_t>(start); i < end; ++i) {
        const auto found = m_fileInfos.find(m_fileInfoOrder.At(i));
        if (found != m_fileInfos.end()) {
            records.push_back(found->second);
        }
    }
    return records;
}

std::int32_t CFileInfoList::FileInfoListCount() const
{
    SharedLock mapLock(m_mapMutex);
    return static_cast<std::int32_t>(m_fileInfos.size());
}

std::int32_t CFileInfoList::JobFileCount() const
{
    SharedLock mapLock(m_mapMutex);
    return static_cast<std::int32_t>(m_fileInfos.size()) + m_released.count;
}

std::int32_t CFileInfoList::JobOrderSize() const
{
    SharedLock mapLock(m_mapMutex);
    SharedLock orderLock(m_orderMutex);
    return static_cast<std::int32_t>(m_fileInfoOrder.Size()) + m_released.count;
}

ReleasedFiles CFileInfoList::GetReleasedFiles() const
{
    SharedLock mapLock(m_mapMutex);
    return m_released;
}

std::int32_t CFileInfoList::GetFileInfoOrderSize() const
{
    SharedLock orderLock(m_orderMutex);
    return static_cast<std::int32_t>(m_fileInfoOrder.Size());
}

std::deque<std::string> CFileInfoList::GetFileInfoOrder() const
{
    SharedLock orderLock(m_orderMutex);
    return m_fileInfoOrder.Ids();
}

std::string CFileInfoList::GetUniqueIdFromFileInfoOrder(std::int32_t position) const
{
    SharedLock orderLock(m_orderMutex);
    if (position < 0 || static_cast<std::size_t>(position) >= m_fileInfoOrder.Size()) {
        return std::string();
    }
    return m_fileInfoOrder.At(static_cast<std::size_t>(position));
}

bool CFileInfoList::HasFileInfoOrder(const std::string& uniqueId) const
{
    SharedLock orderLock(m_orderMutex);
    return m_fileInfoOrder.Contains(uniqueId);
}

std::uint64_t CFileInfoList::GetOrderSlotsVisited() const
{
    SharedLock orderLock(m_orderMutex);
    return m_fileInfoOrder.SlotsVisited();
}

// ---- callbacks and values ----

bool CFileInfoList::CallExcludeFile(const std::wstring& url, const std::wstring& filePath,
                                    const std::wstring& fileName, const std::wstring& folderName,
                                    std::uint64_t fileSize, std::int64_t modificationTime, bool folder,
                                    std::wstring& integrity) const
{
    return CallExcludeFileCallback(m_excludeFileCallback, url, filePath, fileName, folderName, fileSize,
                                   modificationTime, folder, integrity);
}

bool CFileInfoList::CallLoadFromFile(std::shared_ptr<CFileInfo> fileInfo) const
{
    if (!m_loadFromFileCallback) {
        return false;
    }
    return m_loadFromFileCallback(std::move(fileInfo));
}

bool CFileInfoList::IsFinishAdditionFile() const
{
    SharedLock lock(m_additionMutex);
    return m_finishAdditionFile;
}

void CFileInfoList::IsFinishAdditionFile(bool value)
{
    UniqueLock lock(m_additionMutex);
    m_finishAdditionFile = value;
}
