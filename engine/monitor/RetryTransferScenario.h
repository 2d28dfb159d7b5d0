#pragma once

// How long to wait before the next retry of a failed transfer, by the number
// of retries already made. The rows come from a scenario text built into the
// programs; the first row that covers a count decides.

#include <string>
#include <vector>

#include "common/json/JsonValue.h"

class CRetryTransferScenarioItem {
public:
    void SetMinReteryCount(int count) { m_minRetryCount = count; }
    int GetMinReteryCount() const { return m_minRetryCount; }
    // 0 or less: the row covers every count from its minimum upward.
    void SetMaxReteryCount(int count) { m_maxRetryCount = count; }
    int GetMaxReteryCount() const { return m_maxRetryCount; }
    void SetDelaySecond(int seconds) { m_delaySecond = seconds; }
    int GetDelaySecond() const { return m_delaySecond; }

    bool Covers(int count) const;

private:
    int m_minRetryCount = 0;
    int m_maxRetryCount = 0;
    int m_delaySecond = 0;
};

class CRetryTransferScenario {
public:
    // The built-in rows.
    CRetryTransferScenario();
    // An empty table, for tests that build their own rows.
    struct Empty {};
    explicit CRetryTransferScenario(Empty) {}

    // Appends the rows of the text's "retryTransferScenario" array; a text
    // that does not parse adds nothing.
    void SetRetryTransferScenario(const std::wstring& scenarioText);
    void SetRetryTransferScenario(const WValue& rows);

    // Seconds to wait before the retry after `retryCount` retries: 0 for a
    // negative count, -1 when no row covers the count (no more retries).
    // Reads only: any thread may ask.
    int GetDelaySecond(int retryCount) const;

private:
    std::vector<CRetryTransferScenarioItem> m_items;
};
