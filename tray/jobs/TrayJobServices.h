#pragma once

// The services the tray's command-started jobs hand their side work to:
// the monitoring reports to the transfer manager's outbox, the schedules'
// tables and watches and the transfer-log upload of this process. The relay
// slice sender and its notices are the agent's alone: tray jobs have none.

#include "engine/commandjob/CommandJobServices.h"

CommandJobServices TrayJobServices();
