#pragma once

// "/trayTransferResult": the reports of the user's tray program about the
// transfers it runs for the agent's jobs (started, completed, cancelled,
// failed, paused, job done) and its question which other downloads run.
// Each report becomes one call on the transfer dispatcher. One object per
// request; the router refuses requests that a browser could have sent
// before the module is made.

#include "agent/httpkit/TolvParser.h"

#include <cstdint>
#include <string>
#include <vector>

class CTolvTrayTransferModule : public CTolvParser {
public:
    CTolvTrayTransferModule() = default;

    // True after the success reply was written; false, writing nothing,
    // when the report was not taken.
    bool Run(mg_connection* connection);

    // "_transferType" as a 32-bit signed decimal (optional sign, digits
    // only); 0 for anything else.
    static std::int32_t ReadTransferType(const std::wstring& text);
    // The ids each in single quotes (a quote inside doubled), joined by
    // commas.
    static std::string QuoteIdList(const std::vector<std::string>& ids);
};
