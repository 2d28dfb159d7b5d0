#include "engine/pagejob/PageStoredFiles.h"

#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/FileInfo.h"

namespace {

constexpr std::int32_t kStoredFileRowPage = 1000;

} // namespace

CStoredPageFiles::CStoredPageFiles(Count count, LoadPage load, Identity identity)
    : m_count(std::move(count)), m_load(std::move(load)), m_identity(std::move(identity))
{
}

CStoredPageFiles::CStoredPageFiles(const std::string& transferId, bool upload)
    : CStoredPageFiles(
          [transferId, upload] {
              return CTransferInfoDBManager::Instance()->GetEveryRunFileInfoCount(upload, transferId);
          },
          [transferId, upload](std::int32_t offset, std::int32_t size) {
              return CTransferInfoDBManager::Instance()->LoadEveryRunFileInfo(upload, transferId, offset,
                                                                              size);
          },
          upload ? PageUploadIdentity : PageDownloadIdentity)
{
}

void CStoredPageFiles::LoadOnce()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLocked();
}

void CStoredPageFiles::LoadLocked()
{
    if (m_loaded)
        return;
    m_loaded = true;
    const std::int32_t count = m_count ? m_count() : 0;
    for (std::int32_t offset = 0; offset < count;) {
        const std::vector<std::shared_ptr<CFileInfo>> page = m_load(offset, kStoredFileRowPage);
        if (page.empty())
            break;
        for (const std::shared_ptr<CFileInfo>& row : page)
            if (row && !row->GetUniqueId().empty())
                m_rows.emplace(m_identity(*row), std::make_pair(row->GetUniqueId(), row->GetRowId()));
        offset += static_cast<std::int32_t>(page.size());
    }
}

bool CStoredPageFiles::Adopt(CFileInfo& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLocked();
    const auto found = m_rows.find(m_identity(file));
    if (found == m_rows.end())
        return false;
    file.SetUniqueId(found->second.first);
    file.SetRowId(found->second.second);
    m_rows.erase(found);
    return true;
}

std::wstring PageDownloadIdentity(const CFileInfo& file)
{
    return file.GetURL(0) + L"\n" + file.GetFileName();
}

std::wstring PageUploadIdentity(const CFileInfo& file)
{
    return file.GetFilePath() + L"\n" + file.GetFileName();
}
