// Management commands: updateAgent.
#include "agent/command/AgentUpdate.h"
#include "agent/command/CommandHandlers.h"

namespace {

bool UpdateAgent(CCommandCall& call)
{
    if (call.IsSocket()) {
        call.Answer(updatecommand::SocketUpdateAgent(call.Param()));
        return true;
    }
    return updatecommand::HttpUpdateAgent(call.ParamText()) == "true";
}

} // namespace

void RegisterUpdateCommands(CCommandTable& table)
{
    table.Add({L"updateAgent", true, HttpAnswer::TrueElseFalse, UpdateAgent});
}
