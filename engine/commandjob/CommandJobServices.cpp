#include "engine/commandjob/CommandJobServices.h"

#include "common/util/InstallSlot.h"

bool ServicesComplete(const CommandJobServices& services, const std::string& job)
{
    return NeighbourCheck(job)
        .Require(services.monitoring, "monitoring outbox")
        .Require(services.schedules, "schedule services")
        .Require(services.logUpload, "transfer-log upload")
        .Complete();
}
