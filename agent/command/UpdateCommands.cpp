// Management commands: updateAgent.
#include "agent/command/CommandHandlers.h"

void RegisterUpdateCommands(CCommandTable&)
{
}
