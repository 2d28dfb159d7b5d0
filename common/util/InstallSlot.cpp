/*
 * Turns the neighbours Require found empty into one error line, then one call per name to a
 * process-wide report.
 */
#include "common/util/InstallSlot.h"

#include <atomic>

namespace {

std::atomic<MissingInstallReport> g_missingInstallReport{nullptr};

} // namespace

void SetMissingInstallReport(MissingInstallReport report)
{
    g_missingInstallReport.store(report);
}

void NotifyMissingInstall(const std::string& name)
{
    if (const MissingInstallReport report = g_missingInstallReport.load())
        report(name);
}

bool NeighbourCheck::Complete() const
{
    if (m_missing.empty())
        return true;
    std::string names;
    // Missing A and B give "A, B".
    for (const std::string& name : m_missing)
        names += (names.empty() ? "" : ", ") + name;
    LogErrorLine(m_user + " was composed without " + names);
    // m_missing is kept, so each further call logs and reports again.
    for (const std::string& name : m_missing)
        NotifyMissingInstall(name);
    return false;
}
