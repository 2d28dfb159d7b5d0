#pragma once

// "/response": the tray program's calls back into the agent (its port, new
// files of a schedule, disconnecting the device) and the answers that pages
// wait for (dialogs, file queries, the ask-resume question, a cancelled
// registration). Answers with a plain "200 OK".

#include "agent/httpkit/TolvParser.h"

class CTolvResponseModule : public CTolvParser {
public:
    CTolvResponseModule() = default;
    // Runs the action of "_action" and writes the answer, unless the cloud
    // client answers later; true in every case.
    bool Run(mg_connection* connection);
};
