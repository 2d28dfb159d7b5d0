#pragma once

// A page as the agent's tests play it: one WebSocket to the agent, one
// question at a time, and the polls of a transfer's state document.

#include "tests/support/JsonQuote.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/WaitUntil.h"

#include <rapidjson/document.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tolv::test {

class PageSocket {
public:
    explicit PageSocket(int port) : ws_(false) { connected_ = ws_.Connect(port); }
    bool connected() const { return connected_; }

    // The reply to one message; empty when none came within a minute.
    std::string Ask(const std::string& message)
    {
        if (!ws_.Send(message))
            return std::string();
        const WebsocketMessage reply = ws_.Read(std::chrono::seconds(60));
        return reply.ok ? reply.data : std::string();
    }

    // The state document ("value") of one "<kind>State" poll; empty when none.
    std::string State(const std::string& kind, const std::string& id)
    {
        rapidjson::Document reply;
        const std::string text =
            Ask(R"({"uuid":"s","action":")" + kind + R"(State","transferID":)" + JsonQuoted(id) + "}");
        reply.Parse(text.c_str());
        if (reply.IsObject() && reply.HasMember("result") && reply["result"].IsObject() &&
            reply["result"].HasMember("value") && reply["result"]["value"].IsString())
            return reply["result"]["value"].GetString();
        return std::string();
    }

    // Polls until the state is final; the last document read (empty when the
    // job was never seen). statesRead, when given, collects each
    // "transferState" read that differs from the one before. read, when
    // given, reads the document instead of this socket (another route).
    std::string PollUntilFinal(const std::string& kind, const std::string& id,
                               std::vector<std::string>* statesRead = nullptr,
                               const std::function<std::string()>& read = nullptr)
    {
        std::string last;
        const auto final = [&] {
            const std::string document = read ? read() : State(kind, id);
            if (document.empty())
                return false;
            last = document;
            const std::string state = TransferState(document);
            if (statesRead && (statesRead->empty() || statesRead->back() != state))
                statesRead->push_back(state);
            return state == "Complete" || state == "Cancel" || state == "Error";
        };
        WaitUntil(final, std::chrono::seconds(120));
        return last;
    }

    // The final "transferState" (empty: never final).
    std::string FinalState(const std::string& kind, const std::string& id)
    {
        const std::string state = TransferState(PollUntilFinal(kind, id));
        return state == "Complete" || state == "Cancel" || state == "Error" ? state : std::string();
    }

    static std::string TransferState(const std::string& document)
    {
        rapidjson::Document parsed;
        parsed.Parse(document.c_str());
        return parsed.IsObject() && parsed.HasMember("transferState") && parsed["transferState"].IsString()
                   ? parsed["transferState"].GetString()
                   : std::string();
    }

private:
    TlsWebsocketClient ws_;
    bool connected_ = false;
};

} // namespace tolv::test
