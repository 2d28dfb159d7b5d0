#pragma once

// How a remote command that arrived over the cloud connection is run: the
// runner starts it on a thread of its own and calls erase with the
// command's uuid when it has ended. A connection without a runner runs no
// command.

#include <functional>
#include <memory>
#include <string>

class CCloudCommand {
public:
    virtual ~CCloudCommand() = default;
    // True while the command waits for the tray program.
    virtual bool IsTrayCommand() = 0;
};

class CCloudCommandRunner {
public:
    virtual ~CCloudCommandRunner() = default;
    // The started command, empty when it did not start. command is the
    // decrypted JSON object.
    virtual std::shared_ptr<CCloudCommand> Start(const std::wstring& trayUserName,
                                                 const std::wstring& command,
                                                 std::function<void(const std::string&)> erase) = 0;
};
