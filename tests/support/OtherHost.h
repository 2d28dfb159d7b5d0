#pragma once

#include <string>
#include <vector>

namespace tolv::test {

// Another machine for the tests that need one: a network namespace of the
// test's own, joined to this machine by a veth pair, made by the object and
// removed when it goes. This machine's end of the link holds three addresses
// (LinkAddress, in increasing order, as texts too), the other machine's end
// one (address). Needs root and the
// ip program (ready() false without them).
class OtherHost {
public:
    OtherHost();
    ~OtherHost();
    OtherHost(const OtherHost&) = delete;
    OtherHost& operator=(const OtherHost&) = delete;

    bool ready() const { return ready_; }
    // Why it is not ready.
    const std::string& failure() const { return failure_; }
    // The other machine's address.
    std::string address() const;
    // This machine's addresses on the link, index 0 to 2.
    std::string LinkAddress(int index = 0) const;
    // The command line prefix that runs a program on the other machine.
    std::vector<std::string> Launcher() const;
    // A listening TCP socket on the other machine's address and a free port
    // (its descriptor, or -1).
    int Listen(int& port) const;

private:
    std::string Address(int offset) const;

    int index_ = -1;
    std::string name_;
    bool ready_ = false;
    std::string failure_;
};

// The ip program, or empty when it is not installed.
std::string IpProgram();

} // namespace tolv::test
