#pragma once

// A socket of the test that a process of the agent's program holds as well:
// "tolvagent add", which waits for an account name on its standard input,
// started with the socket among its descriptors. What the test sends on
// the socket then comes, for the agent that takes it, from a process of
// the agent's own program, as a request of another agent on the machine
// would.

#include <string>
#include <sys/types.h>

namespace tolv::test {

class SocketHeldByAgentProgram {
public:
    explicit SocketHeldByAgentProgram(int socket);
    // Its input closed, the program ends; it is reaped (killed by its pid
    // after a bound).
    ~SocketHeldByAgentProgram();
    SocketHeldByAgentProgram(const SocketHeldByAgentProgram&) = delete;
    SocketHeldByAgentProgram& operator=(const SocketHeldByAgentProgram&) = delete;

    // Whether the agent's program runs and holds the socket (waited for,
    // bounded against a hang only).
    bool Holding() const;

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// The request sent on a new connection to 127.0.0.1:port that such a
// process holds as well; the answer until the agent closes, or why there
// is none.
std::string ExchangeHeldByAgentProgram(int port, const std::string& request);

} // namespace tolv::test
