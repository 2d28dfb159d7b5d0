#pragma once

// "updateAgent": fetches new program files for the agent ("tolvagent.bin")
// and the tray ("tolvtray.bin") into the configuration folder, each under
// its name with the command's number appended, checks both against the
// SHA-256 digests the command gives and starts the updater "tolvagent" of
// that folder with "update", the folder and the two file names. The agent
// keeps running. Files come over https only, with the peer verified. One
// update runs at a time.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "common/json/JsonValue.h"
#include "common/util/Singleton.h"

namespace updatecommand {

// One file of the command.
struct UpdateInfo {
    std::wstring url;
    std::string name;
    std::string checksum;      // SHA-256, hex in either case
    std::wstring downloadName; // name "." number
};

// By name; a later entry of the same name replaces an earlier one.
using UpdateMap = std::map<std::string, UpdateInfo>;

// The usable entries of "info": objects with a URL and a plain file name
// (no "/", not "." or ".."); everything else is skipped.
UpdateMap ReadUpdateMap(const WValue& parameters, std::int32_t number);

enum class UpdateEnd {
    Started,    // both files fetched and verified, the updater running
    NotStarted, // the files were fetched, but no updater was started
    Error,      // refused, failed download; fetched files removed
    Cancel,     // the download was cancelled; fetched files removed
};

// The process's update runner: one update at a time.
class CAgentUpdater : public CSingleton<CAgentUpdater> {
public:
    // Runs one update to its end on the calling thread. A second update
    // while one runs is refused (Error) without a request.
    UpdateEnd Run(const WValue& parameters);
    // The same with the command's number given (0 to 999).
    UpdateEnd Run(const WValue& parameters, std::int32_t number);

private:
    std::mutex m_running;
};

// Socket form: {"value":true} only when the updater started, otherwise
// {"value":false,"errorMessage":"update error"} (or "update cancel").
std::string SocketUpdateAgent(const WValue& parameters);

// HTTP form: the reply body. "false" for a "_param" that is not JSON;
// "true" without doing anything when its "action" is not "updateAgent";
// otherwise "true" only when the updater started.
std::string HttpUpdateAgent(const std::wstring& parameterText);

} // namespace updatecommand
