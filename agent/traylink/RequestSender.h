#pragma once

// Whose page request waits under its uuid for a late answer: the local user
// who sent it, or no one known (a sender the agent could not find, and the
// agent's own questions). A uuid held for one sender is that sender's: a
// request of another sender under it neither takes its place, nor ends it,
// nor gets its answer.

#include "common/system/LocalUser.h"

#include <optional>
#include <sys/types.h>

using RequestSender = std::optional<uid_t>;

inline RequestSender SenderOf(const std::optional<LocalUser>& user)
{
    return user ? RequestSender(user->uid) : std::nullopt;
}
