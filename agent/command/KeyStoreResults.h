#pragma once

// The key-store commands: named text values that the management service
// keeps on the device ("insertKey", "removeKey", "getKey"). Each returns the
// command's result text; the store itself is CLocalKeyDBManager.

#include <string>

#include "common/json/JsonValue.h"

namespace keystorecommand {

// {"value":true} or {"value":false,"errorMessage": "not exist name" |
// "not exist info" | "insert db error"}.
std::string InsertKey(const WValue& parameters);
// {"value":true} (also for a name never stored) or {"value":false,
// "errorMessage": "not exist name" | "delete db error"}.
std::string RemoveKey(const WValue& parameters);
// {"value":true,"info":value} or {"value":false,"errorMessage":
// "not exist name" | "not found name"}.
std::string GetKey(const WValue& parameters);

} // namespace keystorecommand
