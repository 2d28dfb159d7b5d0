#pragma once

// The speed checks a management command asks for, written once for the
// cloud socket and for "/command": the throughput probe (first generation:
// megabytes and megabits per second and a response time) and the timed
// transfer-server protocol (second generation: milliseconds per step).
// Each check loads the stored transfer settings afresh and keeps nothing
// when it has answered; the caller's thread waits for the probe.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/JsonValue.h"

class CPropertyDataBase;

namespace speedcheckcommand {

// Probe sessions a command may ask for: each session is a thread.
inline constexpr std::int32_t kMinSessions = 1;
inline constexpr std::int32_t kMaxSessions = 64;

// Sets the measuring time of the first generation; a time that reaches the
// time-out stretches the time-out to (time + 1000) / 1000 seconds.
void ApplyCheckTime(CPropertyDataBase& settings, std::int32_t checkTimeMs);

// Socket "uploadSpeedCheck" / "downloadSpeedCheck": the result text,
// {"value":true,"mbytePerSecond":x,"mbitPerSecond":y,"responseTime":r} or
// {"value":false,"errorMessage":...} (no URL, failed probe).
std::string SocketSpeedCheck(const WValue& parameters, bool upload);

// Socket "uploadSpeedCheckV2" / "downloadSpeedCheckV2": the result text,
// "value" and on success the milliseconds of each step; no URL answers
// {"value":false,"errorMessage":"ERROR_SPEEDCHECK_NO_URL"}.
std::string SocketTimedSpeedCheck(const WValue& parameters, bool upload);

// HTTP "uploadSpeedCheck": false when "_param" is not JSON (the module then
// answers 500); otherwise true with the reply body in `body`: empty when
// "_param" names another action, {"value":false,"error":10} for a failed
// probe, else {"mbytePerSecond":x,"mbitePerSecond":y,"responseTime":r}.
bool HttpUploadSpeedCheck(const std::wstring& parameterText, std::string& body);

// HTTP "uploadSpeedCheckV2" / "downloadSpeedCheckV2": the reply body of a
// successful check, {"value":true,...milliseconds per step}; empty for every
// failure (not JSON, another action, no URL, failed probe), which the module
// answers with 500.
std::optional<std::string> HttpTimedSpeedCheck(const std::wstring& parameterText, bool upload);

} // namespace speedcheckcommand
