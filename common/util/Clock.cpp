#include "common/util/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace {

std::atomic<CTolvClock::SteadySource> g_steadySource{nullptr};
std::atomic<CTolvClock::WallSource> g_universalSource{nullptr};
std::atomic<CTolvClock::WallSource> g_localSource{nullptr};

// When the C library last read the time zone, and the TZ it read it for.
// tzset reads the zone file's state again on every call; local times are
// taken several times per transferred slice, so the zone is read again at
// once when TZ changed and otherwise at most once a second, which is how
// soon a change of the system's zone shows.
struct ZoneReading {
    std::mutex mutex;
    bool done = false;
    bool tzSet = false;
    std::string tz;
    std::chrono::steady_clock::time_point at;
};
ZoneReading g_zoneReading;

void ReadTimeZoneWhenDue()
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_zoneReading.mutex);
    const char* tz = std::getenv("TZ");
    const bool same = g_zoneReading.done && g_zoneReading.tzSet == (tz != nullptr) &&
                      (tz == nullptr || g_zoneReading.tz == tz) &&
                      now - g_zoneReading.at < std::chrono::seconds(1);
    if (same)
        return;
    tzset();
    g_zoneReading.done = true;
    g_zoneReading.tzSet = tz != nullptr;
    g_zoneReading.tz = tz != nullptr ? tz : "";
    g_zoneReading.at = now;
}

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
    ReadTimeZoneWhenDue();
    if (!g_universalSource.load())
        return boost::posix_time::microsec_clock::local_time();
    return boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(UniversalNow());
}

boost::posix_time::time_duration CTolvClock::SteadySince(const std::optional<SteadyTime>& from)
{
    if (!from)
        return boost::posix_time::time_duration(boost::posix_time::not_a_date_time);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(SteadyNow() - *from);
    return boost::posix_time::microseconds(micros.count());
}

CTolvClock::SteadyTime CTolvClock::SteadyDue(boost::posix_time::ptime due, boost::posix_time::ptime wallNow,
                                             std::chrono::milliseconds longest)
{
    const SteadyTime now = SteadyNow();
    if (due.is_special() || wallNow.is_special())
        return now;
    const std::chrono::milliseconds left((due - wallNow).total_milliseconds());
    return now +
           std::clamp(left, std::chrono::milliseconds(0), std::max(longest, std::chrono::milliseconds(0)));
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
