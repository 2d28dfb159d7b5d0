#include "engine/relay/RelayFileList.h"

#include <algorithm>
#include <chrono>

#include "common/util/Clock.h"
#include "engine/records/StoredValueText.h"

void CRelayFileList::SetFirstTransferTime(const std::string& text)
{
    boost::posix_time::ptime time;
    if (!text.empty() && ParseStoredTime(text, time))
        m_firstTransferTime = time;
}

void CRelayFileList::SetLastTransferTime(const std::string& text)
{
    boost::posix_time::ptime time;
    if (!text.empty() && ParseStoredTime(text, time))
        m_lastTransferTime = time;
}

boost::posix_time::ptime CRelayFileList::CalculateNextTime(std::int32_t seconds)
{
    if (m_lastTransferTime.is_not_a_date_time())
        m_lastTransferTime = CTolvClock::LocalNow();
    m_nextTime = m_lastTransferTime + boost::posix_time::seconds(seconds);
    m_nextDue = CTolvClock::SteadyDue(m_nextTime, CTolvClock::LocalNow(),
                                      std::chrono::seconds(std::max<std::int32_t>(seconds, 0)));
    return m_nextTime;
}
