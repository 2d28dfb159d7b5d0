#pragma once

// Bounds on the open connections of a server's peers: each address has its
// own, 127.0.0.1 (pages, the tray, local tools) a larger one of its own, and
// all other addresses together one more, so that no set of other addresses
// takes the room kept for 127.0.0.1, nor the descriptors the process needs
// for its own files. A connection holds its place in a CConnectionSlot for
// as long as it is open.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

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
class CConnectionSlot {
public:
    CConnectionSlot() = default;
    ~CConnectionSlot();
    CConnectionSlot(CConnectionSlot&& other) noexcept = default;
    CConnectionSlot& operator=(CConnectionSlot&& other) noexcept;
    CConnectionSlot(const CConnectionSlot&) = delete;
    CConnectionSlot& operator=(const CConnectionSlot&) = delete;

    explicit operator bool() const { return m_bounds != nullptr; }

private:
    friend class CConnectionBounds;
    CConnectionSlot(std::shared_ptr<CConnectionBounds> bounds, std::string peer, bool loopback);

    std::shared_ptr<CConnectionBounds> m_bounds;
    std::string m_peer;
    bool m_loopback = false;
};

class CConnectionBounds : public std::enable_shared_from_this<CConnectionBounds> {
public:
    // what: how the log lines name the connections, e.g. "connections".
    CConnectionBounds(std::string what, const ConnectionLimits& limits);
    CConnectionBounds(const CConnectionBounds&) = delete;
    CConnectionBounds& operator=(const CConnectionBounds&) = delete;

    const ConnectionLimits& Limits() const { return m_limits; }
    // A place for a new connection of the peer (its address; loopback: the
    // address is 127.0.0.1), or an empty slot when the peer, or the other
    // addresses together, hold their bound: logged once, until the peer has
    // no connection left, or the others are down to half their bound.
    CConnectionSlot Admit(const std::string& peer, bool loopback);

private:
    friend class CConnectionSlot;
    void Release(const std::string& peer, bool loopback);

    const std::string m_what;
    const ConnectionLimits m_limits;
    std::mutex m_mutex;
    std::map<std::string, int> m_open; // per address
    int m_othersOpen = 0;
    std::set<std::string> m_peersAtBound;
    bool m_othersAtBound = false;
};
