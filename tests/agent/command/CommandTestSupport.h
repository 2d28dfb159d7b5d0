#pragma once

// Driving management commands in tests: a cloud session that holds a server
// key and records what the commands write, a command run to its end, the
// decrypted envelopes of the socket answers.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "agent/cloud/CloudSession.h"
#include "agent/cloud/WebsocketSailsClient.h"
#include "agent/command/ExecuteCommandThread.h"
#include "agent/command/TolvCommandModule.h"
#include "agent/command/TransferSteering.h"
#include "agent/traylink/TolvtrayManager.h"
#include "agent/traylink/TrayChannel.h"
#include "common/crypto/Encryption.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/FakeConnection.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace tolv::test {

// The cloud session of the command tests: no key pair of a session, no
// event sent; the server key and the written answers as the test sets them.
class CommandCloud : public CCloudSession {
public:
    CommandCloud() { encryption.CreateRSAKey(privateKey, publicKey); }

    std::string GetPublicKeyString() override { return std::string(); }
    std::wstring DecryptText(const std::string&) override { return std::wstring(); }
    bool SendEvent(const std::string&, const std::string&, const std::map<std::string, std::string>&) override
    {
        return false;
    }

    bool GetServerKey(CryptoPP::RSAFunction& key) override
    {
        if (!hasKey)
            return false;
        key = publicKey;
        return true;
    }
    bool Write(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        writes.push_back(text);
        return connected;
    }
    std::vector<std::string> Writes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }
    // The envelope of one socket answer ("" when it carries no data).
    std::string Envelope(const std::string& answer)
    {
        rapidjson::Document document;
        if (!ParseJson(document, answer) || !document.HasMember("data"))
            return std::string();
        bool failed = false;
        const std::string plain = encryption.RSAStringDecrypt(
            encryption.StringDecryptBase64(document["data"].GetString()), privateKey, false, failed);
        return failed ? std::string() : plain;
    }
    // The "result" of every envelope written so far, in order.
    std::vector<std::string> Results()
    {
        std::vector<std::string> results;
        for (const std::string& answer : Writes()) {
            rapidjson::Document envelope;
            if (ParseJson(envelope, Envelope(answer)) && envelope.IsObject() && envelope.HasMember("result"))
                results.push_back(envelope["result"].GetString());
        }
        return results;
    }

    CEncryption encryption;
    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;
    bool hasKey = true;
    bool connected = true;

private:
    std::mutex mutex;
    std::vector<std::string> writes;
};

// A tray reached without a tray program: every command recorded, answered
// with the scripted reply.
class CommandTray : public CTrayChannel {
public:
    int FindRunningTrayPort(const std::wstring&) override { return 40123; }
    bool LaunchTray(const std::wstring&) override { return true; }
    bool SendCommand(int, const std::string& command, std::string& reply) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(command);
        reply = this->reply;
        return answers;
    }
    std::vector<std::string> Commands()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return commands;
    }

    std::string reply = "true";
    bool answers = true;

private:
    std::mutex mutex;
    std::vector<std::string> commands;
};

// Records what would reach the dispatcher and the retry scheduler.
class CommandSteering : public CTransferSteering {
public:
    // Every job is the actor's: whose a job is, the dispatcher judges.
    bool HasUploadJob(const std::string& id, const TransferActor&) override
    {
        return uploadJobs.count(id) > 0;
    }
    bool HasDownloadJob(const std::string& id, const TransferActor&) override
    {
        return downloadJobs.count(id) > 0;
    }
    bool HasStoredTransfer(const std::string& id, const TransferActor&) override
    {
        return stored.count(id) > 0;
    }
    void StartUpload(std::shared_ptr<CTransferInfo> r) override
    {
        Record("start-up " + r->GetTransferId() + " server=" + WideToUtf8(r->GetTransferServer()) +
               " host=" + WideToUtf8(r->GetServerHost()) + " sid=" + WideToUtf8(r->GetServerId()) +
               " gid=" + WideToUtf8(r->GetServerGroupId()) + " root=" + WideToUtf8(r->GetRootPath()));
        if (r->GetRequestParamse().empty())
            Record("no request text");
    }
    void PauseUpload(std::shared_ptr<CTransferInfo> r) override { Record("pause-up " + r->GetTransferId()); }
    void ResumeUpload(std::shared_ptr<CTransferInfo> r) override
    {
        Record("resume-up " + r->GetTransferId());
    }
    void CancelUpload(std::shared_ptr<CTransferInfo> r, bool byCommand, bool stopRetry) override
    {
        Record("cancel-up " + r->GetTransferId() + Flags(byCommand, stopRetry));
    }
    void StartDownload(std::shared_ptr<CTransferDownloadInfo> r) override
    {
        Record("start-down " + std::string(r->GetTransferId().empty() ? "(none)" : "id"));
        lastDownloadId = r->GetTransferId();
    }
    void PauseDownload(std::shared_ptr<CTransferDownloadInfo> r) override
    {
        Record("pause-down " + r->GetTransferId());
    }
    void ResumeDownload(std::shared_ptr<CTransferDownloadInfo> r) override
    {
        Record("resume-down " + r->GetTransferId());
    }
    void CancelDownload(std::shared_ptr<CTransferDownloadInfo> r, bool byCommand, bool stopRetry) override
    {
        Record("cancel-down " + r->GetTransferId() + Flags(byCommand, stopRetry));
    }
    bool AddDownloadFiles(const std::string& id, const WValue& files, bool finish,
                          const std::wstring& text) override
    {
        Record("add " + id + " " + WideToUtf8(WriteJson(files)) + (finish ? " finish" : "") +
               (text.empty() ? " no-text" : ""));
        return addAccepted;
    }
    bool RetryTransfer(const std::string& id) override
    {
        Record("retry " + id);
        return stored.count(id) > 0;
    }
    void StopRetryTransfer(const std::string& id) override { Record("stop-retry " + id); }
    void RemoveRetry(const std::string& id) override { Record("remove-retry " + id); }

    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    std::set<std::string> uploadJobs{"up-1"};
    std::set<std::string> downloadJobs{"down-1"};
    std::set<std::string> stored{"stored-1"};
    bool addAccepted = true;
    std::string lastDownloadId;

private:
    static std::string Flags(bool byCommand, bool stopRetry)
    {
        return std::string(byCommand ? " by-command" : "") + (stopRetry ? " stop-retry" : "");
    }
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

// Installs a recording cloud session and drops the process singletons that
// commands touch when the test ends.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteWholeFile(std::string(std::getenv("TOLVANE_CONFIG_DIR")) + "/tolvagent.conf",
                       R"({"tolvagent_path": ")" + agent.path() + R"(", "dest_path": ")" + dest.path() +
                           R"(", "orig_path": ")" + orig.path() + R"(", "logPath": ")" + agent.file("log") +
                           R"(", "hostKeyWord": "command tests")" + ExtraAgentConf() + "}");
        ASSERT_TRUE(CTolvagentConfig::Instance()->Parse());
        previousLogPath = CTolvLog::GetLogPath();
        CTolvLog::SetLogPath(agent.file("log"));
        cloud = std::make_shared<CommandCloud>();
        CWebsocketSailsClient::Instance()->SetCloudSession(cloud);
        CTolvtrayManager::Instance()->SetTrayChannel(tray);
    }
    void TearDown() override
    {
        CWebsocketSailsClient::FreeInstance();
        CTolvtrayManager::FreeInstance();
        CTolvagentConfig::FreeInstance();
        CTolvLog::SetLogPath(previousLogPath);
    }

    // Members added to "tolvagent.conf".
    virtual std::string ExtraAgentConf() const { return std::string(); }
    std::string ErrorLog() const { return ErrorLogUnder(agent.file("log")); }

    static void SetIds(const std::string& uniqueId, const std::string& tempId)
    {
        CTolvagentConfig::Instance()->SetUniqueId(uniqueId);
        CTolvagentConfig::Instance()->SetTempId(tempId);
    }

    // Runs the command (JSON text) on its thread until it has erased itself;
    // false when it never did (the bound only guards against a hang).
    static bool RunCommand(const std::string& commandJson, bool socketReply = true,
                           const CCommandTable* table = nullptr)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto command =
            std::make_shared<CExecuteCommandThread>(L"tester", Utf8ToWide(commandJson), socketReply);
        command->SetCommandTable(table);
        command->SetEraseWebsocketCommandCallback([done](const std::string&) { done->store(true); });
        if (!command->Run())
            return false;
        return WaitUntil([&done] { return done->load(); });
    }

    // One "/command" request through the module, as the router serves it:
    // the reply body, or "500" when the router would answer its failure.
    static std::string HttpCommand(const std::string& action, const std::string& param,
                                   const std::string& referer = std::string())
    {
        std::string body =
            "--b0\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\n" + action + "\r\n";
        body += "--b0\r\nContent-Disposition: form-data; name=\"_param\"\r\n\r\n" + param + "\r\n--b0--\r\n";
        FakeConnection connection("POST", "/command", body);
        connection.SetHeader("Content-Type", "multipart/form-data; boundary=b0");
        std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
        CTolvCommandModule module(0, config->GetOrigPath(), config->GetDestPath());
        if (!referer.empty())
            module.SetHost(referer);
        if (!module.Parse(&connection) || !module.Run(&connection))
            return connection.written().empty() ? "500" : "written after failing: " + connection.written();
        const std::string& written = connection.written();
        const std::size_t at = written.find("\r\n\r\n");
        if (written.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || at == std::string::npos)
            return "unexpected: " + written;
        return written.substr(at + 4);
    }

    // {"action","uuid","deviceId","platformVersion"?,"param"} of a command.
    static std::string Command(const std::string& action, const std::string& deviceId,
                               const std::string& param, const std::string& extra = std::string())
    {
        return R"({"action":")" + action + R"(","uuid":"u-1","deviceId":")" + deviceId + R"(","param":)" +
               param + (extra.empty() ? "" : "," + extra) + "}";
    }

    TempDir agent;
    TempDir dest;
    TempDir orig;
    std::string previousLogPath;
    std::shared_ptr<CommandCloud> cloud;
    std::shared_ptr<CommandTray> tray = std::make_shared<CommandTray>();
};

} // namespace tolv::test
