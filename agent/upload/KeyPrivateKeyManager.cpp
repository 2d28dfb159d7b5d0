#include "agent/upload/KeyPrivateKeyManager.h"

#include "common/log/TolvLog.h"
#include "engine/job/EngineThread.h"

#include <boost/thread/thread.hpp>

CKeyPrivateKey::CKeyPrivateKey(const CKeyPrivateKey& other)
{
    std::shared_lock<std::shared_mutex> lock(other.m_keyMutex);
    m_privateKey = other.m_privateKey;
    m_lastUpdateTime = other.m_lastUpdateTime;
}

CryptoPP::InvertibleRSAFunction CKeyPrivateKey::GetPrivateKey() const
{
    std::shared_lock<std::shared_mutex> lock(m_keyMutex);
    return m_privateKey;
}

void CKeyPrivateKey::SetPrivateKey(const CryptoPP::InvertibleRSAFunction& key)
{
    std::unique_lock<std::shared_mutex> lock(m_keyMutex);
    m_privateKey = key;
    m_lastUpdateTime = CTolvClock::SteadyNow();
}

void CKeyPrivateKey::UpdateTime()
{
    std::unique_lock<std::shared_mutex> lock(m_keyMutex);
    m_lastUpdateTime = CTolvClock::SteadyNow();
}

std::optional<CTolvClock::SteadyTime> CKeyPrivateKey::GetLastUpdateTime() const
{
    std::shared_lock<std::shared_mutex> lock(m_keyMutex);
    return m_lastUpdateTime;
}

CKeyPrivateKeyManager::CKeyPrivateKeyManager()
{
    m_thread = StartEngineThread("key-store", [this] { Entry(); });
    if (!m_thread)
        LogErrorLine("upload key store: expiry thread could not be started");
}

CKeyPrivateKeyManager::~CKeyPrivateKeyManager()
{
    IsTerminate(true);
    JoinEngineThread(m_thread);
}

void CKeyPrivateKeyManager::PushKeyPrivateKey(const std::wstring& fileId,
                                              const CryptoPP::InvertibleRSAFunction& key)
{
    std::unique_lock<std::shared_mutex> lock(m_keyMapMutex);
    m_keyMap[fileId].SetPrivateKey(key);
}

CryptoPP::InvertibleRSAFunction CKeyPrivateKeyManager::GetKeyPrivateKey(const std::wstring& fileId) const
{
    std::shared_lock<std::shared_mutex> lock(m_keyMapMutex);
    auto found = m_keyMap.find(fileId);
    return found == m_keyMap.end() ? CryptoPP::InvertibleRSAFunction() : found->second.GetPrivateKey();
}

void CKeyPrivateKeyManager::EraseKeyPrivateKey(const std::wstring& fileId)
{
    std::unique_lock<std::shared_mutex> lock(m_keyMapMutex);
    m_keyMap.erase(fileId);
}

void CKeyPrivateKeyManager::UpdateTime(const std::wstring& fileId)
{
    std::unique_lock<std::shared_mutex> lock(m_keyMapMutex);
    auto found = m_keyMap.find(fileId);
    if (found != m_keyMap.end())
        found->second.UpdateTime();
}

void CKeyPrivateKeyManager::EraseUselessKey()
{
    std::unique_lock<std::shared_mutex> lock(m_keyMapMutex);
    for (auto entry = m_keyMap.begin(); entry != m_keyMap.end();) {
        const std::optional<CTolvClock::SteadyTime> stamp = entry->second.GetLastUpdateTime();
        if (!stamp || CTolvClock::SteadyNow() - *stamp >= KEY_LIFETIME)
            entry = m_keyMap.erase(entry);
        else
            ++entry;
    }
}

std::size_t CKeyPrivateKeyManager::KeyCount() const
{
    std::shared_lock<std::shared_mutex> lock(m_keyMapMutex);
    return m_keyMap.size();
}

bool CKeyPrivateKeyManager::IsTerminate() const
{
    std::shared_lock<std::shared_mutex> lock(m_terminateMutex);
    return m_isTerminate;
}

void CKeyPrivateKeyManager::IsTerminate(bool terminate)
{
    {
        std::unique_lock<std::shared_mutex> lock(m_terminateMutex);
        m_isTerminate = terminate;
    }
    // The wait lock is taken after the flag's lock is released: the expiry
    // thread reads the flag while it holds the wait lock.
    if (terminate) {
        std::lock_guard<std::mutex> waitLock(m_waitMutex);
        m_waitCondition.notify_all();
    }
}

void CKeyPrivateKeyManager::Entry()
{
    while (!IsTerminate()) {
        EraseUselessKey();
        std::unique_lock<std::mutex> waitLock(m_waitMutex);
        // The flag is read again under the wait lock, so a terminate request
        // that came since the check above is not slept through.
        if (IsTerminate())
            break;
        m_waitCondition.wait_for(waitLock, SWEEP_INTERVAL);
    }
}
