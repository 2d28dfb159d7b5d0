#pragma once

// Answers one page message of the page WebSocket server: parses it, picks
// the action's handler by its "action" and returns the reply text (empty
// when nothing is to be sent now, as for a request the tray answers later).
// One module per message.

#include "common/system/LocalUser.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/webpage/PageTransferActions.h"
#include "common/json/JsonValue.h"

class CBodyMemoryShare;
class CWebsocketBaseSession;
struct PageAction;

class CTolvWebsocketModule {
public:
    // sender: the local user who opened the page's session (empty: not
    // found; actions that name local paths are then refused).
    CTolvWebsocketModule(std::string origin, std::string referer, std::string peerAddress,
                         std::int32_t peerPort, std::optional<LocalUser> sender = std::nullopt);
    virtual ~CTolvWebsocketModule() = default;

    // message: the page's UTF-8 text; what it makes is charged to memory
    // first. Text that is not well-formed UTF-8, holds a NUL or is not a
    // JSON object gets the malformed-message reply; a message whose memory
    // is refused gets its action's failure reply.
    std::string Run(std::string_view message, const std::shared_ptr<CWebsocketBaseSession>& session,
                    CBodyMemoryShare& memory);
    // With a share of its own, outside any budget.
    std::string Run(std::string_view message, const std::shared_ptr<CWebsocketBaseSession>& session);
    // The failure reply of a refused message, from the first
    // REFUSED_HEAD_BYTES of its text ("uuid" and "action" when it names
    // them there; else the malformed-message reply).
    static constexpr std::size_t REFUSED_HEAD_BYTES = 64 * 1024;
    static std::string RefusedReply(std::string_view message);
    // Makes sure the page user's tray program runs before an action that needs it.
    void RunTray();

    static std::string GetJsonResult(const std::wstring& uuid, const std::wstring& action, bool success,
                                     std::int32_t code);
    static std::string GetJsonResult(const std::wstring& uuid, const std::wstring& action, bool success,
                                     const std::wstring& name, const std::wstring& text);
    static std::string GetJsonResult(const std::wstring& uuid, const std::wstring& action, bool success,
                                     const std::string& text);

    const std::string& GetOrigin() const { return m_origin; }
    const std::string& GetReferer() const { return m_referer; }
    const std::wstring& GetUserName() const { return m_userName; }

    // The handlers; session: where a later answer goes.
    bool OpenFileDialog(const WValue& params, const std::shared_ptr<CWebsocketBaseSession>& session,
                        std::int32_t& code);
    bool DirectroyDialog(const WValue& params, const std::shared_ptr<CWebsocketBaseSession>& session,
                         std::int32_t& code);
    bool DownloadPathDialog(const WValue& params, const std::shared_ptr<CWebsocketBaseSession>& session);
    bool AddLocalFiles(const WValue& params, const std::shared_ptr<CWebsocketBaseSession>& session,
                       std::int32_t& code);
    bool GetDownloadPath(const WValue& params, const std::shared_ptr<CWebsocketBaseSession>& session);
    bool ShowDropZone(const WValue& params, const std::shared_ptr<CWebsocketBaseSession>& session,
                      std::int32_t& code);
    bool HideDropZone(const WValue& params);
    bool ExistDropZone(const WValue& params);
    bool OpenFolder(const WValue& params);
    bool ExistPath(const WValue& params);
    bool CheckImageFile(const WValue& params);
    bool Execute(const WValue& params);
    // The transfer's record takes the message's document and text over.
    bool Upload(WDocument& params, std::wstring& messageText, std::int32_t& code);
    bool UploadState(const WValue& params);
    bool UploadCancel(const WValue& params);
    bool UploadPause(const WValue& params);
    bool AddUploadFiles(const WValue& params, const std::wstring& messageText);
    bool Download(WDocument& params, std::string_view messageText, std::int32_t& code);
    bool DownloadState(const WValue& params);
    bool DownloadCancel(const WValue& params);
    bool DownloadPause(const WValue& params);
    bool ImmediateOpen(const WValue& params, std::int32_t& code);
    bool GetResumeListInfo(const WValue& params);
    bool RemoveResumeListInfo(const WValue& params);

    // What a handler gets of the message (PageActionTable.h).
    struct Request;

private:
    // The reply of the action in the WebSocket form: uuid and action around
    // a "result"; empty when nothing is to be sent now.
    std::string Render(const PageAction& action, const std::wstring& uuid, const std::wstring& actionName,
                       Request request);
    PageRequester Requester() const;
    // The own replies of the state, pause and cancel handlers.
    bool ReplyState(PageTransferKind kind, const WValue& params, const wchar_t* action);
    bool ReplyPauseOrCancel(PageTransferKind kind, const WValue& params, const wchar_t* action, bool pause);

    std::string m_origin;
    std::string m_referer;
    std::string m_peerAddress;
    std::int32_t m_peerPort = 0;
    std::wstring m_userName;
    std::optional<LocalUser> m_sender;
    std::string m_reply;
};
