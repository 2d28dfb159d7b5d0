#include "agent/dispatcher/TransferTurns.h"

#include <algorithm>

bool CTransferTurns::Take(std::int64_t user, const Key& key)
{
    const auto known = m_userOf.find(key);
    if (known != m_userOf.end()) {
        const User& of = m_users[known->second];
        return of.holding.count(key) > 0;
    }
    m_userOf[key] = user;
    User& of = m_users[user];
    if (of.holding.size() < m_perUser && of.waiting.empty()) {
        of.holding.insert(key);
        return true;
    }
    of.waiting.push_back(key);
    return false;
}

void CTransferTurns::Drop(const Key& key)
{
    const auto known = m_userOf.find(key);
    if (known == m_userOf.end())
        return;
    const auto user = m_users.find(known->second);
    m_userOf.erase(known);
    if (user == m_users.end())
        return;
    User& of = user->second;
    of.holding.erase(key);
    of.waiting.erase(std::remove(of.waiting.begin(), of.waiting.end(), key), of.waiting.end());
    if (of.holding.empty() && of.waiting.empty())
        m_users.erase(user);
}

bool CTransferTurns::Waits(const Key& key) const
{
    const auto known = m_userOf.find(key);
    if (known == m_userOf.end())
        return false;
    const auto user = m_users.find(known->second);
    return user != m_users.end() && user->second.holding.count(key) == 0;
}

std::vector<CTransferTurns::Key> CTransferTurns::Holders() const
{
    std::vector<Key> holders;
    for (const auto& user : m_users)
        holders.insert(holders.end(), user.second.holding.begin(), user.second.holding.end());
    return holders;
}

std::vector<CTransferTurns::Key> CTransferTurns::PassOn()
{
    std::vector<Key> next;
    for (auto& user : m_users) {
        User& of = user.second;
        while (of.holding.size() < m_perUser && !of.waiting.empty()) {
            next.push_back(of.waiting.front());
            of.holding.insert(of.waiting.front());
            of.waiting.pop_front();
        }
    }
    return next;
}

void CTransferTurns::DropTable(int table)
{
    std::vector<Key> leaving;
    for (const auto& known : m_userOf)
        if (known.first.first == table)
            leaving.push_back(known.first);
    for (const Key& key : leaving)
        Drop(key);
}
