#pragma once

// The management commands, written once for both of their forms: a command
// from the cloud dispatch socket (run by CExecuteCommandThread, answered
// through SendResult) and a "/command" request of the local HTTP server (run
// by CTolvCommandModule, answered in the HTTP reply).
//
// A handler is a plain function taking the call (CCommandCall) and returning
// whether the command succeeded. It reads its parameters from the call's
// parameter document and answers with Answer():
//   - socket form: every Answer() sends one result envelope (SendResult);
//     the return value is not looked at;
//   - HTTP form: Answer(text) stores the reply body; the table row's
//     HttpAnswer says how "/command" turns the return value and the body into
//     the reply.
// A handler branches on Form() where the two forms answer differently.
//
// Every family of commands has one source file with one registration
// function below, which adds the family's actions to the table; an action
// that no family added is unknown: silence over the socket, the router's 500
// over HTTP.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "agent/dispatcher/TransferActor.h"
#include "common/json/JsonValue.h"
#include "common/system/LocalUser.h"
#include "common/system/ScopedFileUser.h"

#include <optional>

class mg_connection;
class CExecuteCommandThread;

enum class CommandForm { Socket, Http };

class CCommandCall {
public:
    // Sends one result over the socket form; reply receives the answer of a
    // result post when one is given.
    using Sender = std::function<bool(const std::wstring& result, std::wstring* reply)>;

    // The socket form: the command thread, its envelope members and its
    // sender (SendResult).
    static CCommandCall ForSocket(CExecuteCommandThread* command, const std::wstring& action,
                                  const std::wstring& paramText, const std::wstring& platformVersion,
                                  const std::wstring& trayUserName, Sender sender);
    // The HTTP form: "_action", "_param" and the request's connection.
    static CCommandCall ForHttp(mg_connection* connection, const std::wstring& action,
                                const std::wstring& paramText, const std::string& host,
                                const std::wstring& originPath, const std::wstring& destinationPath);

    CCommandCall(CCommandCall&&) = default;
    CCommandCall& operator=(CCommandCall&&) = default;

    CommandForm Form() const { return m_form; }
    bool IsSocket() const { return m_form == CommandForm::Socket; }
    const std::wstring& Action() const { return m_action; }

    // The parameter text ("param" or "_param") and its JSON document. A text
    // that did not parse leaves ParamParsed false and the document null; a
    // root that is not an object finds no member, like an empty object.
    const std::wstring& ParamText() const { return m_paramText; }
    bool ParamParsed() const { return m_paramParsed; }
    const WValue& Param() const { return *m_param; }
    // The member of the parameter document (null when absent).
    const WValue& Member(const wchar_t* key) const { return JsonMember(*m_param, key); }
    std::wstring WideMember(const wchar_t* key) const { return JsonValueToWideString(Member(key), L""); }
    std::string Utf8Member(const wchar_t* key) const { return JsonValueToString(Member(key), ""); }
    bool BoolMember(const wchar_t* key, bool defaultValue) const
    {
        return JsonValueToBool(Member(key), defaultValue);
    }
    // HTTP form: the parameter document's own "action" names this command.
    bool ParamActionMatches() const { return WideMember(L"action") == m_action; }

    // Socket form only ("platformVersion"; empty over HTTP).
    const std::wstring& PlatformVersion() const { return m_platformVersion; }
    // The desktop user whose tray the command addresses.
    const std::wstring& TrayUserName() const { return m_trayUserName; }
    // The socket command (nullptr over HTTP).
    CExecuteCommandThread* Command() const { return m_command; }

    // HTTP form: the connection that carries the request (nullptr over the
    // socket) and the page's scheme and authority from Referer or Origin.
    mg_connection* Connection() const { return m_connection; }
    const std::string& Host() const { return m_host; }
    // The agent's send and receive folders (the module's, over HTTP; the
    // configuration's at the call, over the socket).
    const std::wstring& OriginPath() const { return m_originPath; }
    const std::wstring& DestinationPath() const { return m_destinationPath; }

    // The answer: sends it (socket) or keeps it as the reply body (HTTP).
    // Returns what SendResult returned, or true over HTTP.
    bool Answer(const std::wstring& result, std::wstring* reply = nullptr);
    bool Answer(const std::string& utf8Result, std::wstring* reply = nullptr);
    // "true" or "false"; returns success, so a handler can end with
    // `return call.Finish(ok);` in both forms.
    bool Finish(bool success);

    // HTTP form: the body the handler stored, UTF-8.
    const std::string& Body() const { return m_body; }
    bool HasBody() const { return m_hasBody; }

    // HTTP form: the local user who sent the request (empty: not found).
    void SetRequester(std::optional<LocalUser> requester) { m_requester = std::move(requester); }
    // Whose rights the local paths a command names are used with: the
    // requester over HTTP, the process's own (none) over the socket. False
    // (logged) when an HTTP request's sender is not known: such a command
    // is refused.
    bool FileUser(std::optional<LocalUser>& user) const;
    // Who the command acts for on a transfer it names: the requester over
    // HTTP (a sender that is not known acts on none), the agent's own side
    // over the socket.
    TransferActor Actor() const;

private:
    CCommandCall(CommandForm form, const std::wstring& action, const std::wstring& paramText);

    CommandForm m_form;
    std::wstring m_action;
    std::wstring m_paramText;
    bool m_paramParsed = false;
    std::unique_ptr<WDocument> m_param;
    std::wstring m_platformVersion;
    std::wstring m_trayUserName;
    CExecuteCommandThread* m_command = nullptr;
    Sender m_sender;
    mg_connection* m_connection = nullptr;
    std::string m_host;
    std::wstring m_originPath;
    std::wstring m_destinationPath;
    std::string m_body;
    bool m_hasBody = false;
    std::optional<LocalUser> m_requester;
};

// Runs work (a bool function) with the rights of the command's file user;
// false when there is none to act for, or its rights cannot be taken.
template <typename Work> bool AsFileUser(const CCommandCall& call, Work&& work)
{
    std::optional<LocalUser> user;
    if (!call.FileUser(user))
        return false;
    CScopedFileUser asUser(user);
    return asUser.Ok() && work();
}

using CommandHandler = std::function<bool(CCommandCall&)>;

// How "/command" answers an action (the reply is the 200 form P reply).
enum class HttpAnswer {
    NotServed,     // the action is not on "/command": the router's 500
    TrueElse500,   // success: "true"; failure: the router's 500
    TrueElseFalse, // success: "true"; failure: "false"
    BodyElse500,   // success: the body the handler stored; failure: 500
    BodyElseFalse, // success: the body the handler stored; failure: "false"
    ByHandler,     // the handler wrote its own reply (or none); its result is Run's
};

struct CommandAction {
    std::wstring name;   // matched exactly
    bool socket = false; // in the socket form's dispatch table
    HttpAnswer http = HttpAnswer::NotServed;
    CommandHandler handler;
};

class CCommandTable {
public:
    // Adds the action, replacing one of the same name.
    void Add(CommandAction action);
    // The action served in that form; nullptr for an unknown one.
    const CommandAction* Find(const std::wstring& name, CommandForm form) const;

    // The agent's table: every family registered, built once.
    static const CCommandTable& Standard();

private:
    std::map<std::wstring, CommandAction> m_actions;
};

// One per family, each in its own source file.
void RegisterCoreCommands(CCommandTable& table);     // defaults paths, isalive, version, deviceId
void RegisterTransferCommands(CCommandTable& table); // upload, download, steering, retry, addDownloadFiles
void RegisterDeviceLinkCommands(
    CCommandTable& table); // register, getTempId, connect, disconnect, checkConnect, checkRelayServer
void RegisterMonitoringCommands(CCommandTable& table); // directory monitors, schedules, getMonitoringInfo
void RegisterFileSystemCommands(
    CCommandTable& table); // existdir*, fileCount, createFolder, renameFile, removeFiles, getDiskCapacity
void RegisterCopyCommands(CCommandTable& table);        // copyFiles, cutFiles
void RegisterSearchCommands(CCommandTable& table);      // fileSearch, fileSearchV1, fileSearchV2
void RegisterSpeedCheckCommands(CCommandTable& table);  // the speed checks
void RegisterUpdateCommands(CCommandTable& table);      // updateAgent
void RegisterKeyStoreCommands(CCommandTable& table);    // insertKey, removeKey, getKey
void RegisterPortMappingCommands(CCommandTable& table); // addPortMapping
