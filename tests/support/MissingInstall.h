#pragma once

// A neighbour that a test did not install (an empty install slot read, a
// user composed without one) fails the running test: the test main installs
// FailOnMissingInstall. A test that reads an empty slot on purpose says so
// with an ExpectMissingInstall for that name while it runs.

#include <string>

namespace tolv::test {

// The missing-install report of the test programs.
void FailOnMissingInstall(const std::string& name);

// While it lives, a missing install of the name is expected: counted, not a
// failure. Its end fails the test when none was reported.
class ExpectMissingInstall {
public:
    explicit ExpectMissingInstall(std::string name);
    ~ExpectMissingInstall();
    ExpectMissingInstall(const ExpectMissingInstall&) = delete;
    ExpectMissingInstall& operator=(const ExpectMissingInstall&) = delete;

    // The reports of the name so far.
    int Count() const;

private:
    std::string m_name;
};

} // namespace tolv::test
