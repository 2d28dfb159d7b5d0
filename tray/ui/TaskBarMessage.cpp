#include "tray/ui/TaskBarMessage.h"

#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/http/LocalAgentRequest.h"
#include "tray/app/TrayConstants.h"
#include "tray/app/TrayProcess.h"
#include "tray/commands/FolderOpener.h"
#include "tray/ui/TrayTaskBar.h"

#include <wx/msgdlg.h>
// The generic dialog's header needs the common one before it.
#include <wx/generic/msgdlgg.h>

namespace {

constexpr int NOTIFICATION_REQUEST_ATTEMPTS = 5;

const std::vector<std::pair<std::wstring, std::wstring>>& NotificationRequestHeaders()
{
    static const std::vector<std::pair<std::wstring, std::wstring>> headers = {
        {L"Accept", L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*"},
        {L"Cache-Control", L"no-cache"},
    };
    return headers;
}

// A modal error box of the toolkit's own drawing (the same on every desktop).
void ShowErrorBox(const wxString& message)
{
    wxGenericMessageDialog box(nullptr, message, wxT("Error !"), wxOK | wxCENTRE);
    box.ShowModal();
}

} // namespace

int SendNotificationRequest(const std::wstring& param)
{
    WDocument request;
    if (param.empty() || !ParseJson(request, param))
        return 0;
    const std::wstring action = JsonValueToWideString(JsonMember(request, L"action"), std::wstring());
    std::wstring url;
    if (action == L"sendDownload") {
        const auto process = CTrayProcess::Instance();
        const int port = process->IsTolvagentSsl() ? process->GetSslPort() : process->GetPort();
        url = std::wstring(process->IsTolvagentSsl() ? L"https" : L"http") + L"://127.0.0.1:" +
              std::to_wstring(port) + L"/send";
    } else if (action == L"send") {
        url = JsonValueToWideString(JsonMember(request, L"agent_url"), std::wstring());
    } else {
        return 0;
    }
    const std::string certificate =
        AppendPathToString(CTrayProcess::Instance()->GetTolvagentPath(), TOLVAGENT_CERTIFICATE_FILE_NAME);
    const LocalAgentFields fields = {{"_action", WideToUtf8(action)}, {"_param", WideToUtf8(param)}};
    int attempts = 0;
    while (attempts < NOTIFICATION_REQUEST_ATTEMPTS) {
        ++attempts;
        if (SendLocalAgentRequest(url, certificate, fields, NotificationRequestHeaders()).answered)
            break;
    }
    return attempts;
}

CTaskBarMessage::CTaskBarMessage(const std::wstring& title, const std::wstring& message, wxWindow* parent,
                                 int flags)
    : m_title(title), m_message(message)
{
    SetTitle(wxString(title));
    SetMessage(wxString(message));
    SetParent(parent);
    SetFlags(flags);
    Bind(wxEVT_NOTIFICATION_MESSAGE_CLICK, &CTaskBarMessage::OnNotificationMessageClick, this);
}

CTaskBarMessage::~CTaskBarMessage()
{
    Unbind(wxEVT_NOTIFICATION_MESSAGE_CLICK, &CTaskBarMessage::OnNotificationMessageClick, this);
}

void CTaskBarMessage::OnNotificationMessageClick(wxCommandEvent&)
{
    SendNotificationRequest(m_param);
    if (!m_url.empty() && !OpenURL(m_url))
        ShowErrorBox(wxT("OpenURL Error"));
    if (!m_folderPath.empty() && !OpenFolder(m_folderPath))
        ShowErrorBox(wxT("Folder Open Error"));
    // The registry holds the last share: it lets go once this handler is over.
    if (m_taskBar != nullptr) {
        CTrayTaskBar* taskBar = m_taskBar;
        const std::string uuid = m_uuid;
        taskBar->CallAfter([taskBar, uuid] { taskBar->EraseMessageMap(uuid); });
    }
}
