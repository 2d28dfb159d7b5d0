#pragma once

// Answers one page action sent to "/webpage" of the local HTTP server: the
// fields "_action" and "_param" select and feed the same handlers as the
// page WebSocket messages; the reply is an HTTP body without uuid and action.
// One module per request.

#include <cstdint>
#include <string>

#include "agent/httpkit/TolvParser.h"
#include "agent/webpage/PageTransferActions.h"
#include "common/json/JsonValue.h"
#include "common/system/LocalUser.h"

#include <optional>

class mg_connection;
struct PageAction;

class CTolvWebpageModule : public CTolvParser {
public:
    explicit CTolvWebpageModule(std::int32_t peerPort);
    ~CTolvWebpageModule() override = default;

    void SetOrigin(const std::string& origin) { m_origin = origin; }
    void SetReferer(const std::string& referer) { m_referer = referer; }
    std::string GetOrigin() const { return m_origin; }
    std::string GetReferer() const { return m_referer; }
    const std::wstring& GetUserName() const { return m_userName; }

    // True when the request was answered or will be answered later on the
    // same connection; false when the router is to answer 500.
    bool Run(mg_connection* connection);
    void RunTray();

    static std::string GetJsonResult(bool success, std::int32_t code);
    static std::string GetJsonResult(bool success, const std::wstring& name, const std::wstring& text);

    // A form field: a field of the body (multipart or URL-encoded), else of
    // the query, which is split at "&" and "=" before it is percent-decoded,
    // so that an encoded "&" stays inside its value. A query value that is
    // no clean text refuses the request.
    std::wstring FieldValue(mg_connection* connection, const std::wstring& name);

    // The handlers; param: the "_param" text.
    bool OpenFileDialog(mg_connection* connection, const std::wstring& param, std::int32_t& code);
    bool DirectroyDialog(mg_connection* connection, const std::wstring& param, std::int32_t& code);
    bool DownloadPathDialog(mg_connection* connection, const std::wstring& param);
    bool AddLocalFiles(mg_connection* connection, const std::wstring& param, std::int32_t& code);
    bool GetDownloadPath(const std::wstring& param, std::wstring& path);
    bool ShowDropZone(mg_connection* connection, const std::wstring& param, std::int32_t& code);
    bool HideDropZone(const std::wstring& param);
    bool ExistDropZone(const std::wstring& param);
    bool OpenFolder(const std::wstring& param);
    bool ExistPath(const std::wstring& param);
    bool CheckImageFile(const std::wstring& param);
    bool Execute(const std::wstring& param);
    // The transfer's record takes the text over.
    bool Upload(std::wstring& param, std::int32_t& code);
    bool UploadState(mg_connection* connection, const std::wstring& param);
    bool UploadCancel(mg_connection* connection, const std::wstring& param);
    bool UploadPause(mg_connection* connection, const std::wstring& param);
    bool AddUploadFiles(const std::wstring& param);
    bool Download(std::wstring& param, std::int32_t& code);
    bool DownloadState(mg_connection* connection, const std::wstring& param);
    bool DownloadCancel(mg_connection* connection, const std::wstring& param);
    bool DownloadPause(mg_connection* connection, const std::wstring& param);
    bool ImmediateOpen(const std::wstring& param, std::int32_t& code);
    // replyFlag: cleared when the answer goes through the tray manager's
    // registry instead of Run.
    bool GetResumeListInfo(mg_connection* connection, const std::wstring& param, bool& replyFlag);
    bool RemoveResumeListInfo(const std::wstring& param);

    // What a handler gets of the request (PageActionTable.h).
    struct Request;

protected:
    // Only "_action" and "_param" are read.
    std::uint64_t WideCopiesOf(const std::wstring& name) const override;

private:
    // Serves the action and writes its reply in the "/webpage" form (a body
    // without uuid and action); the same result as Run.
    bool Render(const PageAction& action, mg_connection* connection);
    PageRequester Requester() const;
    // The local user who sent the request (empty: not found; actions that
    // name local paths are then refused), asked only by the actions that
    // need one.
    std::optional<LocalUser> Sender() const;
    // The own replies of the state, pause and cancel handlers, written here.
    bool ReplyState(mg_connection* connection, PageTransferKind kind, const std::wstring& param,
                    const wchar_t* action);
    bool ReplyPauseOrCancel(mg_connection* connection, PageTransferKind kind, const std::wstring& param,
                            const wchar_t* action, bool pause);

    std::string m_origin;
    std::string m_referer;
    std::int32_t m_peerPort = 0;
    std::wstring m_userName;
    mg_connection* m_connection = nullptr; // the request Run serves
    bool m_refused = false;
};
