#pragma once

// A second local user ("nobody") for the tests of what the agent does for
// whom: a program run as that user through setpriv, and a page WebSocket
// message sent from a child process that became that user.

#include "tests/agent/support/AgentTestSupport.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tolv::test {

constexpr uid_t kNobody = 65534;

// The program (found on the PATH) with the arguments, run as "nobody".
ProgramResult RunAsNobody(const std::vector<std::string>& command);

// curl as "nobody" or as this process's user, printing the body and then
// the status code on a line of its own; with a umask, curl runs with that
// file-mode creation mask.
ProgramResult CurlAs(bool asNobody, const std::vector<std::string>& arguments,
                     std::optional<mode_t> umask = std::nullopt);

// The first answer to the message on a page WebSocket that "nobody" opened
// to the port, or what went wrong ("no session", "no answer", ...).
std::string AskAsNobody(int wsPort, const std::string& message);
// The same from a child process that stays this process's user or becomes
// "nobody", with that umask (none: this process's).
std::string AskAs(bool asNobody, std::optional<mode_t> umask, int wsPort, const std::string& message);
// Every answer to the messages, sent in order on one such session: what
// came before the answer to a "version" message sent after them (which a
// session answers in turn), so a message answered with nothing shows as
// none. One element saying what went wrong when the session failed.
std::vector<std::string> AnswersAsNobody(int wsPort, const std::vector<std::string>& messages);

} // namespace tolv::test
