#include "tray/commands/TolvTrayWebsocketModule.h"

bool CTolvTrayWebsocketModule::DispatchFileSystem(const std::wstring&, const WValue&, const std::wstring&,
                                                  const std::shared_ptr<CWebsocketSession>&)
{
    return false;
}
