#include "common/settings/KeldaECMUploadInfo.h"

#include <mutex>

void CKeldaECMUploadInfo::SetDocTitle(const std::wstring& title)
{
    std::unique_lock<std::shared_mutex> lock(m_docTitleLock);
    if (m_docTitle.empty()) {
        m_docTitle = title;
    }
}

std::wstring CKeldaECMUploadInfo::GetDocTitle() const
{
    std::shared_lock<std::shared_mutex> lock(m_docTitleLock);
    return m_docTitle;
}
