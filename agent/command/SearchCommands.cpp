// Management commands: fileSearch, fileSearchV1, fileSearchV2.
#include "agent/command/CommandHandlers.h"

void RegisterSearchCommands(CCommandTable&)
{
}
