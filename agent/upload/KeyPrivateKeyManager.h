#pragma once

// The RSA private keys of encrypted upload completions, held per file id
// between the two requests of the key exchange and forgotten when not used
// in time: a sweep about every 10 seconds removes keys 11 seconds or more old.
// Ages are measured on the monotonic clock, so setting the wall clock neither
// expires keys early nor keeps them longer.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <cryptopp/rsa.h>

#include "common/util/Clock.h"
#include "common/util/Singleton.h"

namespace boost {
class thread;
}

// One stored key and the time it was stored or last touched.
class CKeyPrivateKey {
public:
    CKeyPrivateKey() = default;
    CKeyPrivateKey(const CKeyPrivateKey& other);
    CKeyPrivateKey& operator=(const CKeyPrivateKey&) = delete;

    CryptoPP::InvertibleRSAFunction GetPrivateKey() const;
    // Stores a copy of the key and stamps the time.
    void SetPrivateKey(const CryptoPP::InvertibleRSAFunction& key);
    void UpdateTime();
    // Unset until the key is stored.
    std::optional<CTolvClock::SteadyTime> GetLastUpdateTime() const;

private:
    mutable std::shared_mutex m_keyMutex;
    CryptoPP::InvertibleRSAFunction m_privateKey;
    std::optional<CTolvClock::SteadyTime> m_lastUpdateTime;
};

class CKeyPrivateKeyManager : public CSingleton<CKeyPrivateKeyManager> {
public:
    // How long a key stays after it was stored.
    static constexpr std::chrono::seconds KEY_LIFETIME{11};
    // Time between two sweeps.
    static constexpr std::chrono::seconds SWEEP_INTERVAL{10};

    // Starts the expiry thread.
    CKeyPrivateKeyManager();
    // Stops and joins the expiry thread.
    ~CKeyPrivateKeyManager();
    CKeyPrivateKeyManager(const CKeyPrivateKeyManager&) = delete;
    CKeyPrivateKeyManager& operator=(const CKeyPrivateKeyManager&) = delete;

    void PushKeyPrivateKey(const std::wstring& fileId, const CryptoPP::InvertibleRSAFunction& key);
    // A copy of the key, or an empty key (which fails validation) when none.
    CryptoPP::InvertibleRSAFunction GetKeyPrivateKey(const std::wstring& fileId) const;
    void EraseKeyPrivateKey(const std::wstring& fileId);
    void UpdateTime(const std::wstring& fileId);
    // Removes every key KEY_LIFETIME or more old.
    void EraseUselessKey();
    std::size_t KeyCount() const;

    bool IsTerminate() const;
    void IsTerminate(bool terminate);

private:
    void Entry();

    mutable std::shared_mutex m_terminateMutex;
    bool m_isTerminate = false;
    mutable std::shared_mutex m_keyMapMutex;
    std::map<std::wstring, CKeyPrivateKey> m_keyMap;
    std::mutex m_waitMutex;
    std::condition_variable m_waitCondition;
    std::shared_ptr<boost::thread> m_thread;
};
