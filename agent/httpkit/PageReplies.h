#pragma once

// The reply texts of the page actions: compact UTF-8 JSON, members in a fixed
// order. WebSocket replies carry the request's uuid and action around a
// "result"; "/webpage" bodies carry "value" (and "error") alone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// {"uuid","action","result":{"success"}}, with "value": code when code is not 0.
std::string PageCodeResult(const std::wstring& uuid, const std::wstring& action, bool success,
                           std::int32_t code);
// {"uuid","action","result":{"success","value":{name: text}}}.
std::string PageNamedResult(const std::wstring& uuid, const std::wstring& action, bool success,
                            const std::wstring& name, const std::wstring& text);
// {"uuid","action","result":{"success","value": text}}, text as one JSON string.
std::string PageTextResult(const std::wstring& uuid, const std::wstring& action, bool success,
                           const std::string& text);
// The same, with the text let go of once it is written into the reply: a
// state reply of many files is megabytes.
std::string PageTextResult(const std::wstring& uuid, const std::wstring& action, bool success,
                           std::string&& text);
// The same for the text made of these pieces, each escaped into the reply
// as it is: the text is never joined into a string of its own. Each piece
// ends where a character ends.
std::string PageTextResult(const std::wstring& uuid, const std::wstring& action, bool success,
                           const std::vector<std::string_view>& pieces);
// The pieces a writer hands over, in order, size bytes in all: a text kept
// packed is read back piece by piece, never whole.
using PageTextPieces = std::function<void(const std::function<void(std::string_view)>& piece)>;
std::string PageTextResult(const std::wstring& uuid, const std::wstring& action, bool success,
                           std::size_t size, const PageTextPieces& pieces);
// {"result":{"success":false}}: a message that is not a JSON object.
std::string PageMalformedReply();

// {"value": b}, with "error": code when code is not 0.
std::string WebpageValueResult(bool success, std::int32_t code);
// {"value": b, name: text}.
std::string WebpageNamedResult(bool success, const std::wstring& name, const std::wstring& text);
// {"value": text}.
std::string WebpageTextValue(const std::string& text);

// The WebSocket message that carries a tray's later answer to a parked
// request: "true" and "false" as the success flag, the folder of
// "getDownloadPath" as {"path": p} (an empty one as a failure), any other
// text as the value.
std::string PageTrayAnswer(const std::string& uuid, const std::string& action, const std::string& answer);
