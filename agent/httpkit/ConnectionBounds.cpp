#include "agent/httpkit/ConnectionBounds.h"

#include "common/log/TolvLog.h"
#include "common/system/PeerSocketOwner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>

namespace {

// What 127.0.0.1 and any one other address held before there was a total.
constexpr int kMostLoopback = 256;
constexpr int kMostPerPeer = 64;
constexpr int kFewestConnections = 16;
// The user of a connection whose peer socket has no owner found.
constexpr std::int64_t kNoOwner = -1;

} // namespace

ConnectionLimits ConnectionLimits::ForDescriptorShare(int share, int most)
{
    rlimit limit{};
    rlim_t descriptors = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        descriptors = limit.rlim_cur;
    const rlim_t room = descriptors / static_cast<rlim_t>(share);
    const int total =
        static_cast<int>(std::clamp<rlim_t>(room, kFewestConnections, static_cast<rlim_t>(most)));
    ConnectionLimits limits;
    limits.loopback = std::min(kMostLoopback, total / 2);
    limits.othersTotal = total - limits.loopback;
    limits.perPeer = std::min(kMostPerPeer, limits.othersTotal);
    return limits;
}

CConnectionSlot::CConnectionSlot(std::shared_ptr<CConnectionBounds> bounds, std::string peer,
                                 std::uint64_t place)
    : m_bounds(std::move(bounds)), m_peer(std::move(peer)), m_place(place)
{
}

CConnectionSlot::~CConnectionSlot()
{
    if (!m_bounds)
        return;
    if (m_place != 0)
        m_bounds->ReleasePlace(m_place);
    else
        m_bounds->Release(m_peer);
}

CConnectionSlot& CConnectionSlot::operator=(CConnectionSlot&& other) noexcept
{
    if (this != &other) {
        CConnectionSlot old(std::move(*this));
        m_bounds = std::move(other.m_bounds);
        m_peer = std::move(other.m_peer);
        m_place = other.m_place;
    }
    return *this;
}

bool CConnectionSlot::SetCloser(std::function<void()> close) const
{
    return !m_bounds || m_place == 0 || m_bounds->SetCloser(m_place, std::move(close));
}

void CConnectionSlot::MarkIdle() const
{
    if (m_bounds && m_place != 0)
        m_bounds->MarkIdle(m_place);
}

bool CConnectionSlot::MarkBusy() const
{
    return !m_bounds || m_place == 0 || m_bounds->MarkBusy(m_place);
}

CConnectionBounds::CConnectionBounds(std::string what, const ConnectionLimits& limits)
    : m_what(std::move(what)), m_limits(limits)
{
}

CConnectionSlot CConnectionBounds::Admit(int socketDescriptor, std::string& peer)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socketDescriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return CConnectionSlot();
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    bool loopback = false;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        bytes = &v4.sin_addr;
        loopback = v4.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    } else if (address.ss_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    }
    if (bytes == nullptr || ::inet_ntop(address.ss_family, bytes, text, sizeof text) == nullptr)
        return CConnectionSlot();
    peer = text;
    // The owner is asked before anything is read: a peer whose socket is
    // already gone counts for no user found.
    return loopback ? AdmitLoopback(DiagnosedPeerOwner(socketDescriptor)) : AdmitOther(peer);
}

CConnectionSlot CConnectionBounds::AdmitOther(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int& open = m_open[peer];
    if (open >= m_limits.perPeer) {
        if (open == 0)
            m_open.erase(peer);
        if (m_peersAtBound.insert(peer).second)
            LogErrorLine(m_what + " from " + peer + " refused: " + std::to_string(m_limits.perPeer) +
                         " are open");
        return CConnectionSlot();
    }
    if (m_othersOpen >= m_limits.othersTotal) {
        if (open == 0)
            m_open.erase(peer);
        if (!m_othersAtBound) {
            m_othersAtBound = true;
            LogErrorLine(m_what + " refused: " + std::to_string(m_limits.othersTotal) +
                         " are open from addresses other than 127.0.0.1");
        }
        return CConnectionSlot();
    }
    ++open;
    ++m_othersOpen;
    return CConnectionSlot(shared_from_this(), peer, 0);
}

CConnectionSlot CConnectionBounds::AdmitLoopback(std::optional<uid_t> owner)
{
    const UserKey user = owner ? static_cast<UserKey>(*owner) : kNoOwner;
    std::function<void()> close;
    std::uint64_t place = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loopbackOpen >= m_limits.loopback) {
            const auto own = m_users.find(user);
            const int mine = own == m_users.end() ? 0 : own->second.open;
            const std::optional<UserKey> heaviest = Heaviest(user);
            // Two more, so that two users of equal shares never take turns
            // taking each other's places.
            if (heaviest && m_users[*heaviest].open >= mine + 2) {
                const int held = m_users[*heaviest].open;
                close = GiveWay(*heaviest, false);
                if (close)
                    LogOnce('g', *heaviest,
                            m_what + " from 127.0.0.1: " + std::to_string(m_limits.loopback) +
                                " are open; those of " + UserText(*heaviest) + ", who holds " +
                                std::to_string(held) + ", give way to other users'");
            }
            if (!close && mine > 0) {
                close = GiveWay(user, true);
                if (close)
                    LogOnce('o', user,
                            m_what + " from 127.0.0.1: " + std::to_string(m_limits.loopback) +
                                " are open; a new one of " + UserText(user) +
                                " takes the place of its own idle longest");
            }
            if (!close) {
                LogOnce('r', user,
                        m_what + " from 127.0.0.1 of " + UserText(user) + " refused: " +
                            std::to_string(m_limits.loopback) + " are open, none of them can give way");
                return CConnectionSlot();
            }
        }
        place = m_nextPlace++;
        TakePlace(user, place);
    }
    if (close)
        close();
    return CConnectionSlot(shared_from_this(), std::string(), place);
}

void CConnectionBounds::TakePlace(UserKey user, std::uint64_t place)
{
    Place& taken = m_places[place];
    taken.user = user;
    taken.idleSince = m_nextIdleTurn++;
    UserRoom& room = m_users[user];
    ++room.open;
    room.places.insert(place);
    room.idle.emplace(taken.idleSince, place);
    ++m_loopbackOpen;
}

std::optional<CConnectionBounds::UserKey> CConnectionBounds::Heaviest(UserKey besides) const
{
    std::optional<UserKey> heaviest;
    int most = 0;
    for (const auto& [user, room] : m_users) {
        if (user != besides && room.open > most) {
            most = room.open;
            heaviest = user;
        }
    }
    return heaviest;
}

std::function<void()> CConnectionBounds::GiveWay(UserKey user, bool idleOnly)
{
    const auto found = m_users.find(user);
    if (found == m_users.end())
        return nullptr;
    UserRoom& room = found->second;
    std::optional<std::uint64_t> given;
    for (const auto& [turn, place] : room.idle) {
        if (m_places[place].close) {
            given = place;
            break;
        }
    }
    if (!given && !idleOnly) {
        for (const std::uint64_t place : room.places) {
            if (m_places[place].close) {
                given = place;
                break;
            }
        }
    }
    if (!given)
        return nullptr;
    std::function<void()> close = std::move(m_places[*given].close);
    // Counted as gone now: its close follows at once.
    ForgetPlace(*given);
    return close;
}

void CConnectionBounds::ForgetPlace(std::uint64_t place)
{
    const auto found = m_places.find(place);
    if (found == m_places.end())
        return; // given away before
    const auto user = m_users.find(found->second.user);
    if (user != m_users.end()) {
        UserRoom& room = user->second;
        room.places.erase(place);
        room.idle.erase(found->second.idleSince);
        if (--room.open <= 0)
            m_users.erase(user);
    }
    m_places.erase(found);
    // Said again only after a real respite, not at each close near the bound.
    if (--m_loopbackOpen <= m_limits.loopback / 2)
        m_usersLogged.clear();
}

void CConnectionBounds::ReleasePlace(std::uint64_t place)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ForgetPlace(place);
}

void CConnectionBounds::Release(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto open = m_open.find(peer);
    if (open != m_open.end() && --open->second <= 0) {
        m_open.erase(open);
        m_peersAtBound.erase(peer);
    }
    // Said again only after a real respite, not at each close near the bound.
    if (--m_othersOpen <= m_limits.othersTotal / 2)
        m_othersAtBound = false;
}

bool CConnectionBounds::SetCloser(std::uint64_t place, std::function<void()> close)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_places.find(place);
    if (found == m_places.end())
        return false;
    found->second.close = std::move(close);
    return true;
}

void CConnectionBounds::MarkIdle(std::uint64_t place)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_places.find(place);
    if (found == m_places.end() || found->second.idleSince != 0)
        return;
    found->second.idleSince = m_nextIdleTurn++;
    m_users[found->second.user].idle.emplace(found->second.idleSince, place);
}

bool CConnectionBounds::MarkBusy(std::uint64_t place)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_places.find(place);
    if (found == m_places.end())
        return false;
    if (found->second.idleSince != 0) {
        m_users[found->second.user].idle.erase(found->second.idleSince);
        found->second.idleSince = 0;
    }
    return true;
}

void CConnectionBounds::LogOnce(char what, UserKey user, const std::string& text)
{
    if (m_usersLogged.emplace(what, user).second)
        LogErrorLine(text);
}

std::string CConnectionBounds::UserText(UserKey user)
{
    return user == kNoOwner ? std::string("no user found") : "user " + std::to_string(user);
}
