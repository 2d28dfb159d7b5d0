// Management commands: copyFiles, cutFiles.
#include "agent/command/CommandHandlers.h"

void RegisterCopyCommands(CCommandTable&)
{
}
