#pragma once

// Who may run a transfer now: each local user (and the agent's own work,
// which has no requester) runs at most a fixed number of transfers at once;
// the others wait in the order they came, and the first waiting one of a
// user takes the turn that user's ended transfer gave back. So one user's
// many transfers never take the threads and descriptors of every other
// user's. Used on the dispatcher thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CTransferTurns {
public:
    // A job by its table and transfer id.
    using Key = std::pair<int, std::string>;

    explicit CTransferTurns(std::size_t perUser) : m_perUser(perUser) {}

    // True when the job holds a turn now (it held one already, or one of
    // its user's was free); false when it waits in line.
    bool Take(std::int64_t user, const Key& key);
    // The job neither holds nor waits for a turn any more.
    void Drop(const Key& key);
    bool Waits(const Key& key) const;
    // The jobs that hold a turn.
    std::vector<Key> Holders() const;
    // The first waiting jobs of each user that fit in that user's free
    // turns, which they hold from now on.
    std::vector<Key> PassOn();
    // Every job of the table leaves.
    void DropTable(int table);

private:
    struct User {
        std::set<Key> holding;
        std::deque<Key> waiting;
    };

    std::size_t m_perUser;
    std::map<std::int64_t, User> m_users;
    std::map<Key, std::int64_t> m_userOf;
};
