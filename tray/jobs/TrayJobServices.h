#pragma once

// The services the tray's command-started jobs hand their side work to:
// the monitoring reports to the transfer manager's outbox, the schedules'
// tables and watches and the transfer-log upload of this process; the
// relay slice sender is the agent's alone.

#include "engine/commandjob/CommandJobServices.h"

CommandJobServices TrayJobServices();
