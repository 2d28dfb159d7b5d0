#include "common/util/Clock.h"

#include <atomic>
#include <ctime>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace {

std::atomic<CTolvClock::SteadySource> g_steadySource{nullptr};
std::atomic<CTolvClock::WallSource> g_universalSource{nullptr};
std::atomic<CTolvClock::WallSource> g_localSource{nullptr};

} // namespace

CTolvClock::SteadyTime CTolvClock::SteadyNow()
{
    const SteadySource source = g_steadySource.load();
    return source ? source() : std::chrono::steady_clock::now();
}

boost::posix_time::ptime CTolvClock::UniversalNow()
{
    const WallSource source = g_universalSource.load();
    return source ? source() : boost::posix_time::microsec_clock::universal_time();
}

boost::posix_time::ptime CTolvClock::LocalNow()
{
    const WallSource local = g_localSource.load();
    if (local)
        return local();
    // localtime_r does not look at TZ again by itself.
    tzset();
    if (!g_universalSource.load())
        return boost::posix_time::microsec_clock::local_time();
    return boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(UniversalNow());
}

void CTolvClock::SetSteadySource(SteadySource source)
{
    g_steadySource = source;
}

void CTolvClock::SetUniversalSource(WallSource source)
{
    g_universalSource = source;
}

void CTolvClock::SetLocalSource(WallSource source)
{
    g_localSource = source;
}
