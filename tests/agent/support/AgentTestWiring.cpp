// The agent's tests run with what the agent's start-up installs for every
// instance its services make later, so that a test meets the services as
// the program has them.
#include "agent/startup/AgentServices.h"

#include <gtest/gtest.h>

namespace {

class AgentWiring : public ::testing::Environment {
public:
    void SetUp() override { InstallCloudClientServices(); }
};

const ::testing::Environment* const g_wiring = ::testing::AddGlobalTestEnvironment(new AgentWiring);

} // namespace
