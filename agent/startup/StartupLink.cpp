#include "agent/startup/StartupLink.h"

#include "agent/startup/AgentGlobals.h"
#include "agent/startup/AgentServices.h"

#include <chrono>
#include <thread>

namespace {

template <typename Result> Result Call(const std::function<Result()>& hook, Result otherwise)
{
    return hook ? hook() : otherwise;
}

void Call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

} // namespace

void RunStartupLink(const StartupLinkHooks& hooks, const std::atomic<bool>& terminate)
{
    while (!terminate) {
        if (Call(hooks.getTrayPort, 0) > 0) {
            Call(hooks.connectTrayClient);
            if (Call(hooks.connectCloud, false)) {
                if (Call(hooks.sendFirstCommand, false)) {
                    Call(hooks.restartDirectoryMonitors);
                    return;
                }
                if (Call(hooks.hasUniqueId, false)) {
                    Call(hooks.showDisconnectedFrame);
                    return;
                }
            } else {
                if (Call(hooks.hasUniqueId, false)) {
                    Call(hooks.showDisconnectedFrame);
                    return;
                }
                if (!Call(hooks.hasHost, false))
                    return;
            }
        }
        if (hooks.pause)
            hooks.pause();
        else
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

void SendFirstCommand()
{
    RunStartupLink(AgentStartupLinkHooks(), g_terminate.Flag());
}
