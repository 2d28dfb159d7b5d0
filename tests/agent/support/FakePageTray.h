#pragma once

// A tray program without a tray: records every command the agent sends it,
// answers one-shot exchanges from a table and answers posted commands later,
// as "uuid#text" from a thread of its own, the way the tray link delivers.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/traylink/TolvtrayManager.h"
#include "agent/traylink/TrayChannel.h"

namespace tolv::test {

class FakePageTray : public CTrayChannel {
public:
    ~FakePageTray() override { JoinAnswers(); }

    int FindRunningTrayPort(const std::wstring&) override { return runningPort; }
    bool LaunchTray(const std::wstring&) override
    {
        ++launches;
        return false;
    }
    bool SendCommand(int, const std::string& command, std::string& reply) override
    {
        Record(command);
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = exchangeReplies_.find(ActionOf(command));
        if (found == exchangeReplies_.end())
            return false;
        reply = found->second;
        return true;
    }
    bool PostCommand(int, const std::wstring&, const std::string& command) override
    {
        Record(command);
        if (!linkOpen)
            return false;
        std::string answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = autoAnswers_.find(ActionOf(command));
            if (found == autoAnswers_.end())
                return true;
            answer = found->second;
        }
        AnswerLater(MemberText(command, "uuid"), answer);
        return true;
    }

    // The reply of the one-shot exchange for a command action.
    void SetExchangeReply(const std::string& action, const std::string& reply)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        exchangeReplies_[action] = reply;
    }
    // Posted commands of the action are answered at once with the text.
    void SetAutoAnswer(const std::string& action, const std::string& answer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        autoAnswers_[action] = answer;
    }
    // The tray's later answer, sent from another thread.
    void AnswerLater(const std::string& uuid, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answerThreads_.emplace_back([uuid, text] {
            if (auto manager = CTolvtrayManager::Instance())
                manager->OnTrayMessage(uuid + "#" + text);
        });
    }
    void JoinAnswers()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(answerThreads_);
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    std::vector<std::string> Commands()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    std::string LastCommand()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_.empty() ? std::string() : commands_.back();
    }
    void ClearCommands()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.clear();
    }

    std::atomic<int> runningPort{40100};
    std::atomic<bool> linkOpen{true};
    std::atomic<int> launches{0};

private:
    // A text member of the command (no escapes in the tests' values).
    static std::string MemberText(const std::string& command, const std::string& name)
    {
        const std::string key = "\"" + name + "\":\"";
        const std::string::size_type at = command.find(key);
        if (at == std::string::npos)
            return std::string();
        const std::string::size_type end = command.find('"', at + key.size());
        return command.substr(at + key.size(), end - at - key.size());
    }
    static std::string ActionOf(const std::string& command) { return MemberText(command, "action"); }
    void Record(const std::string& command)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(command);
    }

    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::map<std::string, std::string> exchangeReplies_;
    std::map<std::string, std::string> autoAnswers_;
    std::vector<std::thread> answerThreads_;
};

} // namespace tolv::test
