#pragma once

// The cloud dispatch service as the agent's cloud client reaches it: a key
// pair of the session and a record of the events sent.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/cloud/CloudSession.h"
#include "common/crypto/Encryption.h"
#include "common/util/TextConversion.h"

namespace tolv::test {

class FakeCloud : public CCloudSession {
public:
    struct Event {
        std::string name;
        std::string requestId;
        std::map<std::string, std::string> data;
    };

    FakeCloud() { encryption.CreateRSAKey(privateKey, publicKey); }
    std::string GetPublicKeyString() override { return encryption.RSAPublicKeyToString(publicKey); }
    std::wstring DecryptText(const std::string& text) override
    {
        bool failed = false;
        const std::string plain =
            encryption.RSAStringDecrypt(encryption.StringDecryptBase64(text), privateKey, false, failed);
        return failed ? std::wstring() : Utf8ToWide(plain);
    }
    bool SendEvent(const std::string& event, const std::string& requestId,
                   const std::map<std::string, std::string>& data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({event, requestId, data});
        return sends;
    }
    Event Last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.empty() ? Event{} : events.back();
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    CEncryption encryption;
    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;
    std::atomic<bool> sends{true};

private:
    std::mutex mutex;
    std::vector<Event> events;
};

} // namespace tolv::test
