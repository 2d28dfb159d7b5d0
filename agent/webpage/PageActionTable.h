#pragma once

// The page actions in one table, for both transports: a page sends the same
// action over its WebSocket session or to "/webpage", and one row says what
// the action needs (the tray, a loopback peer), how its outcome
// becomes a reply and which handler of each module serves it. Each module
// renders the reply in its own transport's form. Adding an action is one
// row here and its handlers.

#include "agent/webpage/TolvWebpageModule.h"
#include "agent/webpage/TolvWebsocketModule.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CWebsocketBaseSession;

// What a WebSocket handler gets of the message.
struct CTolvWebsocketModule::Request {
    const WValue& params;
    // The message's document and text themselves (params is the document),
    // for the actions whose records take them over. The text is UTF-8 as it
    // came: its wide form is made only for the actions that take it so.
    WDocument& document;
    std::string_view message;
    const std::shared_ptr<CWebsocketBaseSession>& session;
    std::int32_t code = 0;
};

// What a "/webpage" handler gets of the request.
struct CTolvWebpageModule::Request {
    mg_connection* connection;
    // The record of a transfer start takes it over.
    std::wstring& param;
    std::int32_t code = 0;
    std::wstring path{};
    bool replyFlag = true;
    std::string body{};
};

// How an action's outcome becomes its reply (each transport's renderer says
// what each kind means in its form).
enum class PageReply {
    TrayLater,     // the tray answers later; a failure answers at once
                   // (WebSocket: success false; "/webpage": its code in a
                   // 200, or 500 without one)
    TrayLaterOnly, // the tray answers later; a failure: success false / 500
    DownloadPath,  // WebSocket: as TrayLaterOnly; "/webpage": the path at once
    Done,          // WebSocket: success true whatever the result;
                   // "/webpage": {"value": true}, or 500
    Value,         // WebSocket: success = result; "/webpage": {"value": result}
    Flag,          // WebSocket: success = result; "/webpage": true or false
    ValueWithCode, // as Value, with the handler's code on failure
    OwnReply,      // the handler replies itself; a failure over "/webpage": 500
    ResumeList,    // the handler replies itself, or through the tray
                   // manager's registry; a failure: success false
    Version,       // the agent's version, no handler
    TrayVersion,   // the user's tray's version, no handler
    RegisterCode,  // the machine's address and unique code, no handler
};

// What an action needs of the page user's tray. The tray serves only its
// own user's requests (CTolvtrayManager::ServesSender): any other sender's
// request gets the action's failure answer and never starts a tray.
enum class PageTray {
    None,    // the agent answers it alone
    Serves,  // the tray answers it
    Started, // the tray answers it and is started first (for the agent's own user)
};

// Which peers may use an action.
enum class PagePeers {
    Any,
    Loopback,         // over both transports
    LoopbackOverHttp, // over "/webpage"; any peer of the WebSocket server
};

struct PageAction {
    const wchar_t* name;
    PageTray tray;
    PagePeers peers;
    PageReply reply;
    // Null where the reply kind needs no handler; overHttp is also null for
    // an action that "/webpage" does not offer (offeredOverHttp false).
    bool (*overWebsocket)(CTolvWebsocketModule&, CTolvWebsocketModule::Request&);
    bool (*overHttp)(CTolvWebpageModule&, CTolvWebpageModule::Request&);
    bool offeredOverHttp;
};

// The action of that name, or null.
const PageAction* FindPageAction(const std::wstring& name);

// The memory a page action makes from the text of its parameters besides
// the text itself and the one document parsed from it (JsonDocumentBytes,
// charged before the parse), charged to the request's or message's share
// before the action runs: a copy of the text and a document of its own, as
// the actions that keep the text make. A page download's or upload's record
// takes the text and its document over and makes neither.
std::uint64_t PageActionCopyMemory(const PageAction& action, std::uint64_t documentBytes,
                                   std::size_t textUnits);
