#pragma once

// The command jobs' monitoring outbox: the agent's report outbox manager.

#include <memory>

class CMonitoringOutbox;

std::shared_ptr<CMonitoringOutbox> MakeAgentMonitoringOutbox();
