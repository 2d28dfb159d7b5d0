// Management commands: addPortMapping.
#include "agent/command/CommandHandlers.h"
#include "agent/command/PortMapper.h"

namespace {

bool AddPortMapping(CCommandCall& call)
{
    call.Answer(portmappingcommand::AddPortMapping(call.Param()));
    return true;
}

} // namespace

void RegisterPortMappingCommands(CCommandTable& table)
{
    // Cloud socket only.
    table.Add({L"addPortMapping", true, HttpAnswer::NotServed, AddPortMapping});
}
