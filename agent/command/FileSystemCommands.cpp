// Management commands: existdir, existdirOrigin, existdirDestination, fileCount, createFolder, renameFile, removeFiles, getDiskCapacity.
#include "agent/command/CommandHandlers.h"

void RegisterFileSystemCommands(CCommandTable&)
{
}
