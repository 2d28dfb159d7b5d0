#pragma once

// The processor and disk activity report of "getMonitoringInfo": two samples
// of the kernel's counters a quarter of a second apart.

#include <functional>
#include <string>

struct MonitoringSources {
    std::string statPath = "/proc/stat";
    std::string diskstatsPath = "/proc/diskstats";
    // Between the two samples: 250 ms.
    std::function<void()> pause;
};

// {"cpuUsage":n,"disk":[...]} plus "value" in the socket form (false after a
// file-system error while the files were checked).
std::string BuildMonitoringReport(const MonitoringSources& sources, bool withValue);

// The sources the command reads (the kernel's files unless tests installed
// others).
MonitoringSources CurrentMonitoringSources();
void InstallMonitoringSources(MonitoringSources sources);
