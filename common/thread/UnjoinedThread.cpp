/*
 * Logs an error line for the owner, then passes its name to a process-wide report, if one is set.
 */
#include "common/thread/UnjoinedThread.h"

#include <atomic>

#include "common/log/TolvLog.h"

namespace {

std::atomic<UnjoinedThreadReport> g_unjoinedThreadReport{nullptr};

} // namespace

void SetUnjoinedThreadReport(UnjoinedThreadReport report)
{
    g_unjoinedThreadReport.store(report);
}

void NotifyUnjoinedThread(const std::string& owner)
{
    LogErrorLine(owner + ": its thread was still running as it went; joined now");
    // Loaded once, so the pointer tested is the one called.
    if (const UnjoinedThreadReport report = g_unjoinedThreadReport.load())
        report(owner);
}
