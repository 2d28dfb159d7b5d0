#pragma once

// The page actions that the tray program serves (pickers, drop zone, opening
// folders and files) and the two file checks, written once for both
// transports. Each takes the parsed parameters of the page, checks their
// "action" against its own name and returns the handler's result; the
// modules turn it into their transport's reply. The modules hand the tray
// only requests of a sender it serves (the action table's tray column).

#include <string>

#include "agent/traylink/RequestSender.h"
#include "common/json/JsonValue.h"
#include "common/system/LocalUser.h"

#include <optional>

struct TrayPageWaiter;

// Parses "_param" of a "/webpage" request; false unless it is a JSON object.
bool ParsePageParams(const std::wstring& text, WDocument& document);

// Forwarded to the tray with the waiter held under "uuid" for the answer.
bool ForwardOpenFileDialog(const WValue& params, const std::wstring& userName, const TrayPageWaiter& waiter);
bool ForwardDirectoryDialog(const WValue& params, const std::wstring& userName, const TrayPageWaiter& waiter);
bool ForwardDownloadPathDialog(const WValue& params, const std::wstring& userName,
                               const TrayPageWaiter& waiter);
bool ForwardAddLocalFiles(const WValue& params, const std::wstring& userName, const TrayPageWaiter& waiter);
bool ForwardGetDownloadPath(const WValue& params, const std::wstring& userName, const TrayPageWaiter& waiter);
bool ForwardShowDropZone(const WValue& params, const std::wstring& userName, const TrayPageWaiter& waiter);

// Asked of the tray at once.
// The tray's download folder into folder; true when it is not empty.
bool AskDownloadPath(const WValue& params, const std::wstring& userName, std::wstring& folder);
// True only when the tray answers "true"; the drop zone of another sender's
// request (its uuid) is none of this sender's.
bool AskExistDropZone(const WValue& params, const std::wstring& userName, const RequestSender& sender);
bool AskOpenFolder(const WValue& params, const std::wstring& userName);
// Sent without an answer.
bool SendHideDropZone(const WValue& params, const std::wstring& userName, const RequestSender& sender);
bool SendExecuteFile(const WValue& params, const std::wstring& userName);

// Answered by the agent, with the sender's rights (false without one).
bool CheckPathExists(const WValue& params, const std::optional<LocalUser>& sender);
bool CheckImageFileAction(const WValue& params, const std::optional<LocalUser>& sender);
