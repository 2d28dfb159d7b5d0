// Management commands: insertKey, removeKey, getKey.
#include "agent/command/CommandHandlers.h"
#include "agent/command/KeyStoreResults.h"

namespace {

bool InsertKey(CCommandCall& call)
{
    call.Answer(keystorecommand::InsertKey(call.Param()));
    return true;
}

bool RemoveKey(CCommandCall& call)
{
    call.Answer(keystorecommand::RemoveKey(call.Param()));
    return true;
}

bool GetKey(CCommandCall& call)
{
    call.Answer(keystorecommand::GetKey(call.Param()));
    return true;
}

} // namespace

void RegisterKeyStoreCommands(CCommandTable& table)
{
    // Cloud socket only: "/command" has no key-store actions.
    table.Add({L"insertKey", true, HttpAnswer::NotServed, InsertKey});
    table.Add({L"removeKey", true, HttpAnswer::NotServed, RemoveKey});
    table.Add({L"getKey", true, HttpAnswer::NotServed, GetKey});
}
