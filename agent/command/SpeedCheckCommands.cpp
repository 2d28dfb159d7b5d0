// Management commands: uploadSpeedCheck, downloadSpeedCheck, uploadSpeedCheckV2, downloadSpeedCheckV2.
#include "agent/command/CommandHandlers.h"

void RegisterSpeedCheckCommands(CCommandTable&)
{
}
