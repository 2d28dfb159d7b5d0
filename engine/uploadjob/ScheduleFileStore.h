#pragma once

// What the upload file filter asks of the schedules' monitored-file store:
// whether a real-time schedule counts a file as new, and the size a
// schedule's file table holds for a path.

#include <cstdint>
#include <memory>
#include <string>

class CScheduleFileStore {
public:
    virtual ~CScheduleFileStore() = default;
    virtual bool IsNewRealTimeFile(const std::string& scheduleId, const std::wstring& path,
                                   std::uint64_t size) = 0;
    // The stored size of the path in the schedule's file table; false when
    // the table does not hold it.
    virtual bool SelectFileSize(const std::string& scheduleId, const std::wstring& path,
                                std::uint64_t& size) = 0;
};
