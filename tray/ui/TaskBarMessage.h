#pragma once

// A desktop notification of the tray. A click can post a request to the
// agent, open a web page and open a folder; the tray icon's registry keeps
// the notification until it is clicked.

#include <memory>
#include <string>

#include <wx/notifmsg.h>

class CTrayTaskBar;

// The click request of a notification's param (a JSON object with "action"
// and, for "send", "agent_url"): up to five immediate attempts until one is
// answered with a 2xx status. Returns the number of attempts made; 0 when
// the param is not JSON or names no known action.
int SendNotificationRequest(const std::wstring& param);

class CTaskBarMessage : public wxNotificationMessage {
public:
    CTaskBarMessage(const std::wstring& title, const std::wstring& message, wxWindow* parent, int flags);
    ~CTaskBarMessage() override;

    void UseTaskBarIcon(CTrayTaskBar* taskBar) { m_taskBar = taskBar; }
    void SetUUID(const std::string& uuid) { m_uuid = uuid; }
    const std::string& GetUUID() const { return m_uuid; }
    void SetUrl(const std::wstring& url) { m_url = url; }
    const std::wstring& GetUrl() const { return m_url; }
    const std::wstring& GetTitle() const { return m_title; }
    const std::wstring& GetMessage() const { return m_message; }
    void SetFolderPath(const std::wstring& path) { m_folderPath = path; }
    const std::wstring& GetFolderPath() const { return m_folderPath; }
    void SetParam(const std::wstring& param) { m_param = param; }
    const std::wstring& GetParam() const { return m_param; }

    void OnNotificationMessageClick(wxCommandEvent& event);

private:
    std::string m_uuid;
    std::wstring m_url;
    std::wstring m_title;
    std::wstring m_message;
    std::wstring m_folderPath;
    std::wstring m_param;
    CTrayTaskBar* m_taskBar = nullptr;
};
