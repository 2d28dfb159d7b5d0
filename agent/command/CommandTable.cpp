// The action table both command forms dispatch through.
#include "agent/command/CommandHandlers.h"

void CCommandTable::Add(CommandAction action)
{
    const std::wstring name = action.name;
    m_actions[name] = std::move(action);
}

const CommandAction* CCommandTable::Find(const std::wstring& name, CommandForm form) const
{
    const auto found = m_actions.find(name);
    if (found == m_actions.end() || !found->second.handler)
        return nullptr;
    const CommandAction& action = found->second;
    const bool served = form == CommandForm::Socket ? action.socket : action.http != HttpAnswer::NotServed;
    return served ? &action : nullptr;
}

const CCommandTable& CCommandTable::Standard()
{
    static const CCommandTable table = [] {
        CCommandTable built;
        RegisterCoreCommands(built);
        RegisterTransferCommands(built);
        RegisterDeviceLinkCommands(built);
        RegisterMonitoringCommands(built);
        RegisterFileSystemCommands(built);
        RegisterCopyCommands(built);
        RegisterSearchCommands(built);
        RegisterSpeedCheckCommands(built);
        RegisterUpdateCommands(built);
        RegisterKeyStoreCommands(built);
        RegisterPortMappingCommands(built);
        return built;
    }();
    return table;
}
