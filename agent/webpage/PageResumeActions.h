#pragma once

// The resume list actions, written once for both transports: the record of
// an unfinished page transfer stored for the page's location, with each
// listed upload file checked against the disk, and its removal. A sender
// reads and removes only its own records, and those kept before records
// were kept per user; a sender that is not known has none.

#include <optional>
#include <string>

#include "common/json/JsonValue.h"
#include "common/system/LocalUser.h"

// The answer document of "getResumeListInfo" (compact JSON) into answer;
// false when no usable record matches or the local server is stopping.
// The action and uuid checks are the caller's.
bool BuildResumeListAnswer(const WValue& params, const std::optional<LocalUser>& sender, std::string& answer);
// "removeResumeListInfo": true when the store ran its delete.
bool RemoveResumeListEntry(const WValue& params, const std::optional<LocalUser>& sender);
