#include "agent/traylink/TrayCommandMaps.h"

#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/LocalReply.h"
#include "agent/httpkit/PageReplies.h"
#include "agent/traylink/WebsocketSession.h"
#include "common/util/TextConversion.h"

#include <exception>
#include <utility>
#include <vector>

namespace {

// What a held request gets when another request of its uuid replaces it.
const char* const kReplacedBody = "{\"value\":false}";
const char* const kAskResumeAction = "openAskResumeDialog";

// Writes to a page that may have gone: nobody is left to answer then.
void WritePage(const std::shared_ptr<CWebsocketBaseSession>& page, const std::string& text)
{
    try {
        page->Write(text);
    } catch (const std::exception&) {
    }
}

} // namespace

CTrayCommandMaps::CTrayCommandMaps(AskResumeSink askResume) : m_askResume(std::move(askResume)) {}

bool CTrayCommandMaps::WaitsForAnotherLocked(const std::wstring& uuid, const RequestSender& sender) const
{
    const auto http = m_httpCommands.find(uuid);
    const auto page = m_pageCommands.find(uuid);
    return (http != m_httpCommands.end() && http->second.sender != sender) ||
           (page != m_pageCommands.end() && page->second.sender != sender);
}

bool CTrayCommandMaps::WaitsForAnother(const std::wstring& uuid, const RequestSender& sender)
{
    std::lock_guard<std::mutex> lock(m_commandMutex);
    return WaitsForAnotherLocked(uuid, sender);
}

bool CTrayCommandMaps::PushCommand(const std::wstring& uuid, const std::string& action,
                                   std::shared_ptr<CWebsocketBaseSession> page, const RequestSender& sender)
{
    PageEntry replaced; // released outside the lock
    std::lock_guard<std::mutex> lock(m_commandMutex);
    if (m_ended || WaitsForAnotherLocked(uuid, sender))
        return false;
    PageEntry& entry = m_pageCommands[uuid];
    replaced = std::move(entry);
    entry = PageEntry{action, std::move(page), sender};
    return true;
}

bool CTrayCommandMaps::PushCommand(const std::wstring& uuid, const std::string& action,
                                   std::shared_ptr<CHeldRequest> held, const RequestSender& sender)
{
    std::shared_ptr<CHeldRequest> replaced;
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        if (m_ended || WaitsForAnotherLocked(uuid, sender))
            return false;
        HttpEntry& entry = m_httpCommands[uuid];
        replaced = std::move(entry.held);
        entry = HttpEntry{action, std::move(held), sender};
    }
    // Written outside the lock: the writer may wait for its connection.
    if (replaced)
        replaced->Answer(BuildPForm(true, kReplacedBody));
    return true;
}

bool CTrayCommandMaps::ExistCommand(const std::wstring& uuid)
{
    std::lock_guard<std::mutex> lock(m_commandMutex);
    return m_httpCommands.count(uuid) != 0;
}

void CTrayCommandMaps::RemoveCommand(const std::wstring& uuid, const RequestSender& sender)
{
    PageEntry removed; // released outside the lock
    std::lock_guard<std::mutex> lock(m_commandMutex);
    auto found = m_pageCommands.find(uuid);
    if (found == m_pageCommands.end() || found->second.sender != sender)
        return;
    removed = std::move(found->second);
    m_pageCommands.erase(found);
}

std::string CTrayCommandMaps::GetAction(const std::string& uuid)
{
    const std::wstring key = Utf8ToWide(uuid);
    std::lock_guard<std::mutex> lock(m_commandMutex);
    auto http = m_httpCommands.find(key);
    if (http != m_httpCommands.end())
        return http->second.action;
    auto page = m_pageCommands.find(key);
    return page == m_pageCommands.end() ? std::string() : page->second.action;
}

void CTrayCommandMaps::OnMessage(const std::string& message)
{
    // The uuid before the first "#", the payload after it; a text without
    // "#" is both (like a bare immediate reply, it normally waits nowhere).
    const std::string::size_type mark = message.find('#');
    const std::string uuid = mark == std::string::npos ? message : message.substr(0, mark);
    const std::string payload = mark == std::string::npos ? message : message.substr(mark + 1);
    const std::wstring key = Utf8ToWide(uuid);

    HttpEntry http;
    PageEntry page;
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        auto httpFound = m_httpCommands.find(key);
        if (httpFound != m_httpCommands.end()) {
            // Any answer reaches a held request as its body; the page entry
            // of the same uuid stays.
            http = std::move(httpFound->second);
            m_httpCommands.erase(httpFound);
        } else {
            auto pageFound = m_pageCommands.find(key);
            if (pageFound == m_pageCommands.end())
                return;
            // An entry with no page is answered elsewhere only when it is
            // the ask-resume question; otherwise it stays.
            if (!pageFound->second.page && pageFound->second.action != kAskResumeAction)
                return;
            page = std::move(pageFound->second);
            m_pageCommands.erase(pageFound);
        }
    }
    // Written outside the lock: a writer may wait for its connection.
    if (http.held) {
        http.held->Answer(BuildPForm(true, payload));
    } else if (page.page) {
        WritePage(page.page, PageTrayAnswer(uuid, page.action, payload));
    } else if (m_askResume) {
        m_askResume(payload);
    }
}

void CTrayCommandMaps::End()
{
    std::map<std::wstring, PageEntry> pages;
    std::map<std::wstring, HttpEntry> https;
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        m_ended = true;
        pages.swap(m_pageCommands);
        https.swap(m_httpCommands);
    }
    // Each still waiting gets its one failure answer.
    for (auto& entry : https)
        AnswerEnded(entry.second.held);
    for (auto& entry : pages)
        AnswerEnded(entry.first, entry.second.action, entry.second.page);
}

void CTrayCommandMaps::AnswerEnded(const std::wstring& uuid, const std::string& action,
                                   const std::shared_ptr<CWebsocketBaseSession>& page)
{
    if (page)
        WritePage(page, PageCodeResult(uuid, Utf8ToWide(action), false, 0));
}

void CTrayCommandMaps::AnswerEnded(const std::shared_ptr<CHeldRequest>& held)
{
    if (held)
        held->Answer(BuildPForm(false, std::string()));
}

void CTrayCommandMaps::DropPage(const std::wstring& uuid, const std::shared_ptr<CWebsocketBaseSession>& page)
{
    PageEntry dropped; // released outside the lock
    std::lock_guard<std::mutex> lock(m_commandMutex);
    auto found = m_pageCommands.find(uuid);
    if (found == m_pageCommands.end() || !page || found->second.page != page)
        return;
    dropped = std::move(found->second);
    m_pageCommands.erase(found);
}

void CTrayCommandMaps::DropHeld(const std::wstring& uuid, const std::shared_ptr<CHeldRequest>& held)
{
    std::lock_guard<std::mutex> lock(m_commandMutex);
    auto found = m_httpCommands.find(uuid);
    if (found != m_httpCommands.end() && held && found->second.held == held)
        m_httpCommands.erase(found);
}
