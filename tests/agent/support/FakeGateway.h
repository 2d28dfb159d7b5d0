#pragma once

// A UPnP internet gateway on 127.0.0.1 for the port-mapping tests: its root
// description and the SOAP calls the agent makes (external address, add,
// read back, delete), with a table of mappings and a record of every call.
// Found through its description URL only: nothing is discovered.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolv::test {

class FakeGateway {
public:
    struct Call {
        std::string action;                      // SOAP action name
        std::map<std::string, std::string> args; // its arguments by name
    };
    struct Mapping {
        std::string internalClient;
        std::string internalPort;
        std::string description;
    };

    FakeGateway();
    ~FakeGateway();
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    std::string DescriptionUrl() const;

    // Behaviour, set before the calls.
    void SetExternalIp(const std::string& address); // empty: a fault
    // A requested port that is taken: the gateway reserves another.
    void TakePort(const std::string& port, const std::string& instead);
    void RefuseMapping(bool refuse);
    void FailReadBack(bool fail);

    std::vector<Call> Calls() const;
    std::vector<std::string> Actions() const;
    // External port -> mapping, as the gateway holds them now.
    std::map<std::string, Mapping> Mappings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tolv::test
