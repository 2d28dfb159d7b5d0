#pragma once

// The job services over this process's own stores and threads (the
// schedules' file tables, the real-time and last-folder watches, the
// transfer-log upload), the same in both programs.

#include "engine/commandjob/CommandJobServices.h"

std::shared_ptr<CScheduleServices> MakeProcessScheduleServices();
std::shared_ptr<CTransferLogUpload> MakeProcessTransferLogUpload();
