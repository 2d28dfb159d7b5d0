// Management commands: insertKey, removeKey, getKey.
#include "agent/command/CommandHandlers.h"

void RegisterKeyStoreCommands(CCommandTable&)
{
}
