#pragma once

// Bounds on the open connections of a server's peers: each address has its
// own, 127.0.0.1 (pages, the tray, local tools) a larger one of its own, and
// all other addresses together one more, so that no set of other addresses
// takes the room kept for 127.0.0.1, nor the descriptors the process needs
// for its own files. A connection holds its place in a CConnectionSlot for
// as long as it is open.
//
// The room of 127.0.0.1 is shared by the local users, each connection
// counted for the owner of its peer's socket. Any user may take what is
// free; once it is full, a new connection takes the place of one of the
// user who holds the most, when that user holds at least two more than the
// newcomer's (the one idle longest, else the oldest), or else of its own
// user's idle longest; only when neither has one is it refused. So no
// user's idle or slow connections keep another user out, and a user's own
// idle ones never keep out that user's next.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>

struct ConnectionLimits {
    int loopback = 0;    // connections of 127.0.0.1
    int perPeer = 0;     // of any one other address
    int othersTotal = 0; // of all other addresses together

    // The limits of a server that may hold one share-th of the process's
    // descriptor limit (read now), and at most `most` connections.
    static ConnectionLimits ForDescriptorShare(int share, int most);
};

class CConnectionBounds;

// A connection's place; an empty slot stands for a refused connection.
// The marks are for a connection of 127.0.0.1 (others ignore them), from
// any thread.
class CConnectionSlot {
public:
    CConnectionSlot() = default;
    ~CConnectionSlot();
    CConnectionSlot(CConnectionSlot&& other) noexcept = default;
    CConnectionSlot& operator=(CConnectionSlot&& other) noexcept;
    CConnectionSlot(const CConnectionSlot&) = delete;
    CConnectionSlot& operator=(const CConnectionSlot&) = delete;

    explicit operator bool() const { return m_bounds != nullptr; }

    // How the connection is closed when its place goes to another: called
    // at most once, on any thread, with no lock held. A place without one
    // is not given away. False when the place was given away already (to a
    // closer of an earlier holder of the connection): it is to close now.
    bool SetCloser(std::function<void()> close) const;
    // The connection waits for its peer's next request or message (a new
    // connection does): its place goes first.
    void MarkIdle() const;
    // The connection serves a request or message; false when its place was
    // given away meanwhile: it is to close.
    bool MarkBusy() const;

private:
    friend class CConnectionBounds;
    CConnectionSlot(std::shared_ptr<CConnectionBounds> bounds, std::string peer, std::uint64_t place);

    std::shared_ptr<CConnectionBounds> m_bounds;
    std::string m_peer;        // another address's
    std::uint64_t m_place = 0; // a place of 127.0.0.1's
};

class CConnectionBounds : public std::enable_shared_from_this<CConnectionBounds> {
public:
    // what: how the log lines name the connections, e.g. "connections".
    CConnectionBounds(std::string what, const ConnectionLimits& limits);
    CConnectionBounds(const CConnectionBounds&) = delete;
    CConnectionBounds& operator=(const CConnectionBounds&) = delete;

    const ConnectionLimits& Limits() const { return m_limits; }
    // A place for the accepted socket's new connection, by the address of
    // its peer (its text in peer) and, for 127.0.0.1, the owner of the
    // peer's socket; an empty slot when there is none (logged once, until
    // the peer has no connection left, or the others, or the connections of
    // 127.0.0.1, are down to half their bound).
    CConnectionSlot Admit(int socketDescriptor, std::string& peer);
    // The same by the peer's address, and its socket's owner for 127.0.0.1
    // (empty: none found).
    CConnectionSlot AdmitOther(const std::string& peer);
    CConnectionSlot AdmitLoopback(std::optional<uid_t> owner);

private:
    friend class CConnectionSlot;
    using UserKey = std::int64_t; // a uid, or kNoOwner

    struct Place {
        UserKey user = 0;
        std::uint64_t idleSince = 0; // its turn among the idle; 0: busy
        std::function<void()> close;
    };
    struct UserRoom {
        int open = 0;
        std::set<std::uint64_t> places;              // oldest first
        std::map<std::uint64_t, std::uint64_t> idle; // idle longest first: turn -> place
    };

    void Release(const std::string& peer);
    void ReleasePlace(std::uint64_t place);
    // Called with the lock held: the place is no longer counted.
    void ForgetPlace(std::uint64_t place);
    bool SetCloser(std::uint64_t place, std::function<void()> close);
    void MarkIdle(std::uint64_t place);
    bool MarkBusy(std::uint64_t place);

    // Called with the lock held. Takes one of the user's places from it
    // (the one idle longest, else, unless idleOnly, the oldest) and answers
    // its closer; empty when it has none to give.
    std::function<void()> GiveWay(UserKey user, bool idleOnly);
    // The user other than this one who holds the most places of 127.0.0.1.
    std::optional<UserKey> Heaviest(UserKey besides) const;
    void TakePlace(UserKey user, std::uint64_t place);
    // what: the kind of line, e.g. 'r' for a refusal.
    void LogOnce(char what, UserKey user, const std::string& text);
    static std::string UserText(UserKey user);

    const std::string m_what;
    const ConnectionLimits m_limits;
    std::mutex m_mutex;
    std::map<std::string, int> m_open; // per other address
    int m_othersOpen = 0;
    std::set<std::string> m_peersAtBound;
    bool m_othersAtBound = false;

    std::map<std::uint64_t, Place> m_places; // of 127.0.0.1, by number
    std::map<UserKey, UserRoom> m_users;
    int m_loopbackOpen = 0;
    std::uint64_t m_nextPlace = 1;
    std::uint64_t m_nextIdleTurn = 1;
    // The lines of users (their kind, the user) logged since the
    // connections of 127.0.0.1 were last down to half their bound.
    std::set<std::pair<char, UserKey>> m_usersLogged;
};
