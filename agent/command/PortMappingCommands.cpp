// Management commands: addPortMapping.
#include "agent/command/CommandHandlers.h"

void RegisterPortMappingCommands(CCommandTable&)
{
}
