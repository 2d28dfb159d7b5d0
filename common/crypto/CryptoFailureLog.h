#pragma once

// The error-log line of a crypto call that the library refused. The library's
// message names the step (padding, key format), never key or text bytes.

#include <exception>
#include <string>

#include "common/log/TolvLog.h"

inline void LogCryptoFailure(const char* operation, const std::exception& error)
{
    CTolvLog().Write(LOG_LEVEL_ERROR, std::string(operation) + " failed: " + error.what() + "\n",
                     LOG_FLAG_TIME);
}
