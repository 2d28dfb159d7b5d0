#pragma once

// Remote commands of the cloud connection run by the management commands'
// executor: one CExecuteCommandThread per command, answering over the cloud
// socket, which calls erase with the command's uuid as its last act.

#include "agent/cloud/CloudCommands.h"

class CExecutorCommandRunner : public CCloudCommandRunner {
public:
    std::shared_ptr<CCloudCommand> Start(const std::wstring& trayUserName, const std::wstring& command,
                                         std::function<void(const std::string&)> erase) override;
};
