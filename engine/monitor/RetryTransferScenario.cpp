#include "engine/monitor/RetryTransferScenario.h"

#include "common/json/JsonParse.h"

namespace {

// The member names keep the stored spelling "Retery".
const wchar_t* const kBuiltInScenario =
    L"{\"retryTransferScenario\" :\t["
    L"{\"minReteryCount\" : 0,\t\"maxReteryCount\" : 10,\t\"delaySecond\" : 60},\t"
    L"{\"minReteryCount\" : 11,\t\"maxReteryCount\" : 20,\t\"delaySecond\" : 600},\t"
    L"{\"minReteryCount\" : 21,\t\"maxReteryCount\" : 30,\t\"delaySecond\" : 1800},\t"
    L"{\"minReteryCount\" : 31,\t\"maxReteryCount\" : 40,\t\"delaySecond\" : 3600}"
    L"]}";

} // namespace

bool CRetryTransferScenarioItem::Covers(int count) const
{
    if (m_maxRetryCount > 0)
        return m_minRetryCount <= count && count <= m_maxRetryCount;
    return count >= m_minRetryCount;
}

CRetryTransferScenario::CRetryTransferScenario()
{
    SetRetryTransferScenario(kBuiltInScenario);
}

void CRetryTransferScenario::SetRetryTransferScenario(const std::wstring& scenarioText)
{
    WDocument document;
    if (!ParseJson(document, scenarioText))
        return;
    SetRetryTransferScenario(JsonMember(document, L"retryTransferScenario"));
}

void CRetryTransferScenario::SetRetryTransferScenario(const WValue& rows)
{
    if (!rows.IsArray())
        return;
    for (const WValue& row : rows.GetArray()) {
        CRetryTransferScenarioItem item;
        const WValue& minimum = JsonMember(row, L"minReteryCount");
        if (!minimum.IsNull())
            item.SetMinReteryCount(JsonValueToInt(minimum, 0));
        const WValue& maximum = JsonMember(row, L"maxReteryCount");
        if (!maximum.IsNull())
            item.SetMaxReteryCount(JsonValueToInt(maximum, 0));
        const WValue& delay = JsonMember(row, L"delaySecond");
        if (!delay.IsNull())
            item.SetDelaySecond(JsonValueToInt(delay, 0));
        m_items.push_back(item);
    }
}

int CRetryTransferScenario::GetDelaySecond(int retryCount) const
{
    if (retryCount < 0)
        return 0;
    for (const CRetryTransferScenarioItem& item : m_items) {
        if (item.Covers(retryCount))
            return item.GetDelaySecond();
    }
    return -1;
}
