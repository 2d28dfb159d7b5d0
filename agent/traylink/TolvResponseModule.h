#pragma once

// "/response": the tray program's calls back into the agent (its port, new
// files of a schedule, disconnecting the device) and the answers that pages
// and page downloads wait for (dialogs, file queries, the ask-resume
// question, a cancelled registration). Answers with a plain "200 OK".

#include "agent/httpkit/TolvParser.h"
#include "common/system/LocalUser.h"

#include <optional>

class CTolvResponseModule : public CTolvParser {
public:
    CTolvResponseModule() = default;
    // The local user who sent the request (empty: not found).
    void SetSender(std::optional<LocalUser> sender) { m_sender = std::move(sender); }
    // Runs the action of "_action" and writes the answer, unless the cloud
    // client answers later; true in every case. A tray link changes, and a
    // download takes an answer, only for a sender entitled to it; any other
    // is logged and changes nothing.
    bool Run(mg_connection* connection);

private:
    // Root or the agent's own user: the trays the agent starts run as that
    // user, so only that user's socket (or root's) may point a link elsewhere.
    bool MayChangeTrayLink() const;
    // That, or the user who asked for the download.
    bool MayAnswerDownload(const std::string& transferId) const;

    std::optional<LocalUser> m_sender;
};
