#include "agent/command/ExecutorCommandRunner.h"

#include "agent/command/ExecuteCommandThread.h"

namespace {

class ExecutorCommand : public CCloudCommand {
public:
    explicit ExecutorCommand(std::shared_ptr<CExecuteCommandThread> thread) : m_thread(std::move(thread)) {}
    bool IsTrayCommand() override { return m_thread->IsTrayCommand(); }

private:
    std::shared_ptr<CExecuteCommandThread> m_thread;
};

} // namespace

std::shared_ptr<CCloudCommand> CExecutorCommandRunner::Start(const std::wstring& trayUserName,
                                                             const std::wstring& command,
                                                             std::function<void(const std::string&)> erase)
{
    auto thread = std::make_shared<CExecuteCommandThread>(trayUserName, command, true);
    thread->SetEraseWebsocketCommandCallback(std::move(erase));
    // Run logs a thread that could not start; the command is then not kept.
    if (!thread->Run())
        return nullptr;
    return std::make_shared<ExecutorCommand>(std::move(thread));
}
