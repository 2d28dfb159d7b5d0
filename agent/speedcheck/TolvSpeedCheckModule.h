#pragma once

// "/speedcheck": measures, for a page, the upload speed towards a transfer
// server or the download speed from a file URL with the speed probe, and
// answers megabytes and megabits per second and the response time as JSON.
// On request the measured speed is remembered for the URL in the agent
// configuration, where the page transfer jobs read it. One object per
// request; the probe runs on the request's worker thread.

#include "agent/httpkit/TolvParser.h"

#include <cstdint>
#include <memory>
#include <string>

class CPropertyDataBase;

class CTolvSpeedCheckModule : public CTolvParser {
public:
    // Loads the stored transfer settings; a missing file leaves the defaults.
    explicit CTolvSpeedCheckModule(std::int32_t peerPort);
    ~CTolvSpeedCheckModule() override;

    // True when the reply was written; false leaves the 500 reply to the
    // router.
    bool Run(mg_connection* connection);
    // One check; the reply body is left in the result text. False only when
    // the parameters are not a JSON object.
    bool UploadSpeedCheck(const std::wstring& parameters);
    bool DownloadSpeedCheck(const std::wstring& parameters);

    static std::string GetJsonResult(bool success, std::int32_t code);
    static std::string GetJsonResult(bool success, const std::string& name, const std::string& text);

    // Probe sessions a page may ask for: each is a thread.
    static constexpr std::int32_t kMaxSessions = 64;

private:
    bool Check(const std::wstring& parameters, bool upload);

    std::int32_t m_peerPort;
    std::shared_ptr<CPropertyDataBase> m_settings;
    std::wstring m_desktopUser;
};
