// Management commands of the cloud's directory monitors and schedules, and
// the processor and disk activity report.
#include "agent/command/CommandHandlers.h"
#include "agent/command/MonitoringReport.h"

#include "agent/monitor/DirectoryMonitorManager.h"
#include "agent/traylink/TolvtrayManager.h"
#include "common/file/TolvaneFile.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/util/LockedField.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/monitor/FileDBManager.h"
#include "engine/monitor/RealTimeSchedule.h"

#include <boost/filesystem.hpp>

#include <rapidjson/document.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

LockedField<MonitoringSources>& Sources()
{
    static LockedField<MonitoringSources> sources;
    return sources;
}

// Counts the kernel's files give; a piece that is no number counts 0.
std::uint64_t Number(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return 0; // out of range: as unreadable
    }
}

std::vector<std::string> Pieces(const std::string& line)
{
    std::vector<std::string> pieces;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        pieces.push_back(word);
    return pieces;
}

// The file's text when it exists and opens; failed set on a file-system
// error other than its absence.
bool ReadKernelFile(const std::string& path, std::string& text, bool& failed)
{
    boost::system::error_code code;
    const bool exists = boost::filesystem::exists(path, code);
    if (code && code != boost::system::errc::no_such_file_or_directory &&
        code != boost::system::errc::not_a_directory) {
        failed = true;
        return false;
    }
    if (!exists)
        return false;
    return ReadFileContent(path, text);
}

struct CpuTimes {
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0;
};

CpuTimes ReadCpu(const std::string& path, bool& failed)
{
    CpuTimes times;
    std::string text;
    if (!ReadKernelFile(path, text, failed))
        return times;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 4, "cpu ") != 0)
            continue;
        const std::vector<std::string> pieces = Pieces(line);
        const auto at = [&pieces](std::size_t i) { return i < pieces.size() ? Number(pieces[i]) : 0; };
        times = {at(1), at(2), at(3), at(4)};
        break;
    }
    return times;
}

struct DiskBytes {
    std::string name;
    std::uint64_t read = 0;
    std::uint64_t written = 0;
};

// One entry per named line, loop devices left out, in the file's order.
bool ReadDisks(const std::string& path, std::vector<DiskBytes>& disks, bool& failed)
{
    std::string text;
    if (!ReadKernelFile(path, text, failed))
        return false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> pieces = Pieces(line);
        if (pieces.empty() || pieces[0] == "7" || pieces.size() < 3)
            continue;
        std::uint64_t sectorsRead = 0;
        std::uint64_t sectorsWritten = 0;
        if (pieces.size() == 7) {
            sectorsRead = Number(pieces[4]);
            sectorsWritten = Number(pieces[6]);
        } else if (pieces.size() >= 14) {
            sectorsRead = Number(pieces[5]);
            sectorsWritten = Number(pieces[9]);
        }
        // Whole kibibytes: an odd sector count rounds down.
        disks.push_back({pieces[2], sectorsRead / 2 * 1024, sectorsWritten / 2 * 1024});
    }
    return true;
}

// Per second over the quarter-second interval; a counter that went down
// (reset, or another device under the name) gives 0.
std::uint64_t Rate(std::uint64_t first, std::uint64_t second)
{
    return second > first ? 4 * (second - first) : 0;
}

bool InsertDirectoryMonitor(CCommandCall& call)
{
    const std::wstring error = CDirectoryMonitorManager::Instance()->InsertDirectoryMonitoringThread(
        call.WideMember(L"monitorId"), call.WideMember(L"monitoringPath"),
        call.BoolMember(L"isSendFileInfo", false), true);
    if (!error.empty()) {
        LogErrorLine(error);
        call.Answer(error);
    }
    return error.empty();
}

bool RemoveDirectoryMonitor(CCommandCall& call)
{
    const std::wstring error =
        CDirectoryMonitorManager::Instance()->RemoveDirectoryMonitoringThread(call.WideMember(L"monitorId"));
    if (!error.empty()) {
        LogErrorLine(error);
        call.Answer(error);
    }
    return error.empty();
}

bool GetMonitoringInfo(CCommandCall& call)
{
    if (!call.IsSocket() && (!call.ParamParsed() || !call.ParamActionMatches()))
        return false;
    call.Answer(BuildMonitoringReport(CurrentMonitoringSources(), call.IsSocket()));
    return true;
}

bool RemoveSchedule(CCommandCall& call)
{
    const std::string scheduleId = call.Utf8Member(L"scheduleId");
    std::shared_ptr<CRealTimeScheduleManager> schedules = CRealTimeScheduleManager::Instance();
    const CRealTimeScheduleInfo schedule = schedules->GetMonitoringInfo(scheduleId);
    bool value = true;
    if (schedule.GetScheduleId().empty()) {
        CFileDBManager::Instance()->DeleteFileInfoFile(scheduleId);
    } else if (schedule.IsTray()) {
        value = CTolvtrayManager::Instance()->RemoveRealTimeSchedule(call.TrayUserName(), scheduleId);
    } else {
        schedules->TerminateThread(scheduleId);
        schedules->RemoveRealTimeFolderInfo(scheduleId);
        CFileDBManager::Instance()->DeleteFileInfoFile(scheduleId);
    }
    call.Answer(std::string(value ? R"({"value":true})" : R"({"value":false})"));
    return value;
}

} // namespace

std::string BuildMonitoringReport(const MonitoringSources& sources, bool withValue)
{
    rapidjson::Document report(rapidjson::kObjectType);
    auto& allocator = report.GetAllocator();
    bool failed = false;
    const auto finish = [&]() {
        if (withValue)
            report.AddMember("value", !failed, allocator);
        return WriteJson(report);
    };
    const CpuTimes cpu1 = ReadCpu(sources.statPath, failed);
    std::vector<DiskBytes> disks1;
    if (!failed)
        ReadDisks(sources.diskstatsPath, disks1, failed);
    if (failed)
        return finish();
    if (sources.pause)
        sources.pause();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const CpuTimes cpu2 = ReadCpu(sources.statPath, failed);
    std::uint64_t usage = 0;
    if (!failed && cpu2.user >= cpu1.user && cpu2.nice >= cpu1.nice && cpu2.system >= cpu1.system &&
        cpu2.idle >= cpu1.idle) {
        const std::uint64_t busy =
            (cpu2.user - cpu1.user) + (cpu2.nice - cpu1.nice) + (cpu2.system - cpu1.system);
        const std::uint64_t total = busy + cpu2.idle - cpu1.idle;
        usage = total == 0 ? 0 : busy * 100 / total;
    }
    report.AddMember("cpuUsage", static_cast<std::int32_t>(usage), allocator);
    if (failed)
        return finish();
    std::vector<DiskBytes> disks2;
    if (ReadDisks(sources.diskstatsPath, disks2, failed)) {
        std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> first;
        for (const DiskBytes& disk : disks1)
            first.emplace(disk.name, std::make_pair(disk.read, disk.written));
        rapidjson::Value list(rapidjson::kArrayType);
        for (const DiskBytes& disk : disks2) {
            const auto before = first.find(disk.name);
            const std::uint64_t read1 = before != first.end() ? before->second.first : 0;
            const std::uint64_t written1 = before != first.end() ? before->second.second : 0;
            rapidjson::Value element(rapidjson::kObjectType);
            element.AddMember("name", rapidjson::Value(disk.name, allocator), allocator);
            element.AddMember("readBytesPerSec", Rate(read1, disk.read), allocator);
            element.AddMember("writtenBytesPerSec", Rate(written1, disk.written), allocator);
            list.PushBack(element, allocator);
        }
        report.AddMember("disk", list, allocator);
    }
    return finish();
}

MonitoringSources CurrentMonitoringSources()
{
    return Sources().Get();
}

void InstallMonitoringSources(MonitoringSources sources)
{
    Sources().Set(std::move(sources));
}

void RegisterMonitoringCommands(CCommandTable& table)
{
    table.Add({L"insertDirectoryMonitor", true, HttpAnswer::NotServed, InsertDirectoryMonitor});
    table.Add({L"removeDirectoryMonitor", true, HttpAnswer::NotServed, RemoveDirectoryMonitor});
    table.Add({L"getMonitoringInfo", true, HttpAnswer::BodyElse500, GetMonitoringInfo});
    table.Add({L"removeSchedule", true, HttpAnswer::NotServed, RemoveSchedule});
}
