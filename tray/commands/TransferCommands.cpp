#include "tray/commands/TolvTrayWebsocketModule.h"

bool CTolvTrayWebsocketModule::DispatchTransfer(const std::wstring&, const WValue&)
{
    return false;
}
