#include "agent/httpkit/ConnectionBounds.h"

#include "common/log/TolvLog.h"

#include <sys/resource.h>

#include <algorithm>

namespace {

// What 127.0.0.1 and any one other address held before there was a total.
constexpr int kMostLoopback = 256;
constexpr int kMostPerPeer = 64;
constexpr int kFewestConnections = 16;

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

CConnectionSlot::CConnectionSlot(std::shared_ptr<CConnectionBounds> bounds, std::string peer, bool loopback)
    : m_bounds(std::move(bounds)), m_peer(std::move(peer)), m_loopback(loopback)
{
}

CConnectionSlot::~CConnectionSlot()
{
    if (m_bounds)
        m_bounds->Release(m_peer, m_loopback);
}

CConnectionSlot& CConnectionSlot::operator=(CConnectionSlot&& other) noexcept
{
    if (this != &other) {
        if (m_bounds)
            m_bounds->Release(m_peer, m_loopback);
        m_bounds = std::move(other.m_bounds);
        m_peer = std::move(other.m_peer);
        m_loopback = other.m_loopback;
    }
    return *this;
}

CConnectionBounds::CConnectionBounds(std::string what, const ConnectionLimits& limits)
    : m_what(std::move(what)), m_limits(limits)
{
}

CConnectionSlot CConnectionBounds::Admit(const std::string& peer, bool loopback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int& open = m_open[peer];
    const int bound = loopback ? m_limits.loopback : m_limits.perPeer;
    if (open >= bound) {
        if (open == 0)
            m_open.erase(peer);
        if (m_peersAtBound.insert(peer).second)
            LogErrorLine(m_what + " from " + peer + " refused: " + std::to_string(bound) + " are open");
        return CConnectionSlot();
    }
    if (!loopback && m_othersOpen >= m_limits.othersTotal) {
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
    if (!loopback)
        ++m_othersOpen;
    return CConnectionSlot(shared_from_this(), peer, loopback);
}

void CConnectionBounds::Release(const std::string& peer, bool loopback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto open = m_open.find(peer);
    if (open != m_open.end() && --open->second <= 0) {
        m_open.erase(open);
        m_peersAtBound.erase(peer);
    }
    // Said again only after a real respite, not at each close near the bound.
    if (!loopback && --m_othersOpen <= m_limits.othersTotal / 2)
        m_othersAtBound = false;
}
