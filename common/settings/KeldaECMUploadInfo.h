#pragma once

// Options of an upload to the customer's ECM server. Shared (by shared_ptr)
// between a page upload request and its transfer settings.

#include <shared_mutex>
#include <string>

class CKeldaECMUploadInfo {
public:
    CKeldaECMUploadInfo() = default;
    CKeldaECMUploadInfo(const CKeldaECMUploadInfo&) = delete;
    CKeldaECMUploadInfo& operator=(const CKeldaECMUploadInfo&) = delete;

    // Written before the transfer starts, read-only afterwards: no lock.
    void SetUser(const std::string& user) { m_user = user; }
    std::string GetUser() const { return m_user; }
    void SetRegfolUrl(const std::wstring& url) { m_regfolUrl = url; }
    std::wstring GetRegfolUrl() const { return m_regfolUrl; }
    void SetAuthSettingUrl(const std::wstring& url) { m_authSettingUrl = url; }
    std::wstring GetAuthSettingUrl() const { return m_authSettingUrl; }

    bool IsMulti() const { return m_isMulti; }
    void IsMulti(bool value) { m_isMulti = value; }
    bool IsAvailableZipUpload() const { return m_isAvailableZipUpload; }
    void IsAvailableZipUpload(bool value) { m_isAvailableZipUpload = value; }

    // Set once: ignored while a title is stored. Thread-safe.
    void SetDocTitle(const std::wstring& title);
    std::wstring GetDocTitle() const;

private:
    mutable std::shared_mutex m_docTitleLock;
    std::string m_user;
    std::wstring m_regfolUrl;
    std::wstring m_authSettingUrl;
    std::wstring m_docTitle;
    bool m_isMulti = false;
    bool m_isAvailableZipUpload = false;
};
