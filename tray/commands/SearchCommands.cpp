// File searches for the agent: entries whose names match a pattern, sent as
// late replies on the requesting connection, in batches while the search
// runs and one final message at its end.

#include "tray/commands/CommandKeys.h"
#include "tray/commands/TolvTrayWebsocketModule.h"

#include "common/json/JsonWriter.h"
#include "common/system/FileCheck.h"
#include "common/system/PathChecks.h"
#include "common/text/NamePattern.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "tray/app/TrayProcess.h"
#include "tray/server/TrayWebsocketServer.h"

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

namespace {

constexpr auto V1_BATCH_INTERVAL = std::chrono::microseconds(500000);
constexpr auto V2_BATCH_INTERVAL = std::chrono::seconds(4); // batches after more than this

class SearchRun {
public:
    SearchRun(const std::wstring& uuid, const std::wstring& deviceId, const wchar_t* action,
              const CNamePattern& pattern)
        : m_uuid(uuid), m_deviceId(deviceId), m_action(action), m_pattern(pattern),
          m_list(rapidjson::kArrayType), m_lastBatch(CTolvClock::SteadyNow())
    {
    }

    rapidjson::Document::AllocatorType& Allocator() { return m_document.GetAllocator(); }

    // Adds the entry when its name matches; an entry whose kind or size
    // cannot be read is passed over.
    void Consider(const fs::path& path)
    {
        std::string name = path.filename().string();
        if (name == "/")
            name = path.string();
        boost::system::error_code error;
        const bool folder = PathIsFolder(path, error);
        std::uint64_t size = 0;
        if (!error && !folder)
            size = fs::file_size(path, error);
        if (error)
            return;
        if (!m_pattern.Matches(Utf8ToWide(path.filename().string())))
            return;
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("name", rapidjson::Value(name.c_str(), Allocator()), Allocator());
        entry.AddMember("size", size, Allocator());
        std::int64_t modified = 0;
        if (GetFileTimes(path.string(), nullptr, &modified, nullptr))
            entry.AddMember("modificationTime", modified, Allocator());
        entry.AddMember("isFile", !folder, Allocator());
        entry.AddMember("isDrive", false, Allocator());
        m_list.PushBack(entry, Allocator());
        ++m_count;
        m_totalSize += size;
    }

    bool IntervalPassed(std::chrono::steady_clock::duration interval, bool strictly) const
    {
        const auto passed = CTolvClock::SteadyNow() - m_lastBatch;
        return strictly ? passed > interval : passed >= interval;
    }

    // Sends the result as "continue#" or "finish#" with the envelope.
    void Send(rapidjson::Value& result, bool final)
    {
        rapidjson::Document envelope(rapidjson::kObjectType);
        auto& allocator = envelope.GetAllocator();
        envelope.AddMember("uuid", rapidjson::Value(WideToUtf8(m_uuid).c_str(), allocator), allocator);
        envelope.AddMember("deviceId", rapidjson::Value(WideToUtf8(m_deviceId).c_str(), allocator),
                           allocator);
        envelope.AddMember("action", rapidjson::Value(WideToUtf8(m_action).c_str(), allocator), allocator);
        envelope.AddMember("result", rapidjson::Value(WriteJson(result).c_str(), allocator), allocator);
        const std::wstring message = (final ? L"finish#" : L"continue#") + Utf8ToWide(WriteJson(envelope));
        CTrayWebsocketServer::Instance()->ResponseCommand(m_uuid, message, final);
        m_lastBatch = CTolvClock::SteadyNow();
    }

    // Totals first; the callers add what their message adds.
    rapidjson::Value Totals()
    {
        rapidjson::Value result(rapidjson::kObjectType);
        result.AddMember("totalFileSize", m_totalSize, Allocator());
        result.AddMember("totalFileCount", m_count, Allocator());
        return result;
    }

    // The entries so far; the run keeps collecting into a new list.
    rapidjson::Value TakeList()
    {
        rapidjson::Value list(rapidjson::kArrayType);
        list.Swap(m_list);
        return list;
    }

private:
    const std::wstring& m_uuid;
    const std::wstring& m_deviceId;
    const wchar_t* m_action;
    const CNamePattern& m_pattern;
    rapidjson::Document m_document;
    rapidjson::Value m_list;
    std::uint64_t m_count = 0;
    std::uint64_t m_totalSize = 0;
    CTolvClock::SteadyTime m_lastBatch;
};

// The searched path in UTF-8, a folder's with a trailing "/".
fs::path SearchedPath(const std::wstring& path, bool& exists, bool& folder)
{
    std::string text = WideToUtf8(path);
    boost::system::error_code error;
    exists = PathExists(text, error);
    folder = exists && PathIsFolder(text, error);
    if (folder && (text.empty() || text.back() != '/'))
        text += '/';
    return fs::path(text);
}

bool IsShuttingDown()
{
    return CTrayProcess::Instance()->IsTerminate();
}

} // namespace

std::vector<CTolvTrayWebsocketModule::Command> CTolvTrayWebsocketModule::SearchCommands()
{
    // Both versions answer later, under the request's uuid.
    static constexpr auto search = [](CTolvTrayWebsocketModule& m, const Call& call, bool firstVersion) {
        const WValue& request = call.request;
        CTrayWebsocketServer::Instance()->PushCommand(call.uuid, call.session);
        const std::wstring uniqueId = KeyText(request, L"uniqueId");
        const std::wstring resultUrl = KeyText(request, L"resultUrl");
        const std::wstring pattern = KeyText(request, L"pattern");
        const std::wstring path = KeyText(request, L"path");
        const bool caseInsensitive = KeyBool(request, L"caseInsensitive", false);
        const std::wstring userId = KeyText(request, L"userId");
        const std::wstring password = KeyText(request, L"password");
        const bool oneShot = KeyBool(request, L"oneShot", false);
        if (firstVersion)
            m.FileSearchV1(call.uuid, uniqueId, resultUrl, pattern, path, caseInsensitive,
                           KeyBool(request, L"onlyFolder", false), userId, password, oneShot);
        else
            m.FileSearchV2(call.uuid, uniqueId, resultUrl, pattern, path, caseInsensitive, userId, password,
                           oneShot);
        m.m_reply.clear();
    };
    return {
        {L"fileSearchV1", [](CTolvTrayWebsocketModule& m, const Call& call) { search(m, call, true); }},
        {L"fileSearchV2", [](CTolvTrayWebsocketModule& m, const Call& call) { search(m, call, false); }},
    };
}

void CTolvTrayWebsocketModule::FileSearchV1(const std::wstring& uuid, const std::wstring& uniqueId,
                                            const std::wstring&, const std::wstring& pattern,
                                            const std::wstring& path, bool caseInsensitive, bool onlyFolder,
                                            const std::wstring&, const std::wstring&, bool oneShot)
{
    const CNamePattern matcher(pattern, caseInsensitive);
    SearchRun run(uuid, uniqueId, L"fileSearchV1", matcher);
    bool exists = false;
    bool folder = false;
    const fs::path searched = SearchedPath(path, exists, folder);
    std::uint64_t capacity = 0;
    std::uint64_t available = 0;
    bool cutShort = false;
    const auto spaceValues = [&](rapidjson::Value& result) {
        result.AddMember("totalSize", capacity, run.Allocator());
        result.AddMember("freeSize", available, run.Allocator());
    };
    if (folder) {
        cutShort = !FileSystemSpace(searched, capacity, available);
        boost::system::error_code error;
        fs::directory_iterator entries(searched, error);
        for (const fs::directory_iterator end; !cutShort && !error && entries != end;
             entries.increment(error)) {
            if (IsShuttingDown()) {
                cutShort = true;
                break;
            }
            boost::system::error_code entryError;
            const fs::file_status status = fs::status(entries->path(), entryError);
            if (!entryError && ((fs::is_regular_file(status) && !onlyFolder) || fs::is_directory(status)))
                run.Consider(entries->path());
            if (!oneShot && run.IntervalPassed(V1_BATCH_INTERVAL, false)) {
                rapidjson::Value result(rapidjson::kObjectType);
                spaceValues(result);
                rapidjson::Value totals = run.Totals();
                for (auto& member : totals.GetObject())
                    result.AddMember(member.name, member.value, run.Allocator());
                result.AddMember("finished", false, run.Allocator());
                result.AddMember("fileList", run.TakeList(), run.Allocator());
                run.Send(result, false);
            }
        }
        cutShort = cutShort || static_cast<bool>(error);
    } else if (exists) {
        FileSystemSpace(searched.has_parent_path() ? searched.parent_path() : fs::path("."), capacity,
                        available);
        if (!onlyFolder)
            run.Consider(searched);
    }
    rapidjson::Value result(rapidjson::kObjectType);
    spaceValues(result);
    rapidjson::Value totals = run.Totals();
    for (auto& member : totals.GetObject())
        result.AddMember(member.name, member.value, run.Allocator());
    result.AddMember("finished", true, run.Allocator());
    result.AddMember("cancel", cutShort, run.Allocator());
    result.AddMember("exist", exists, run.Allocator());
    result.AddMember("fileList", run.TakeList(), run.Allocator());
    run.Send(result, true);
}

void CTolvTrayWebsocketModule::FileSearchV2(const std::wstring& uuid, const std::wstring& uniqueId,
                                            const std::wstring&, const std::wstring& pattern,
                                            const std::wstring& path, bool caseInsensitive,
                                            const std::wstring&, const std::wstring&, bool oneShot)
{
    const CNamePattern matcher(pattern, caseInsensitive);
    SearchRun run(uuid, uniqueId, L"fileSearchV2", matcher);
    bool exists = false;
    bool folder = false;
    const fs::path searched = SearchedPath(path, exists, folder);
    bool cutShort = false;
    boost::system::error_code error;
    if (folder && !IsEmptyFolder(searched, error) && !error) {
        fs::recursive_directory_iterator walk(searched, fs::directory_options::none, error);
        for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
            if (IsShuttingDown()) {
                cutShort = true;
                break;
            }
            boost::system::error_code entryError;
            const fs::file_status status = fs::status(walk->path(), entryError);
            if (!entryError &&
                (fs::is_regular_file(status) ||
                 (fs::is_directory(status) && IsEmptyFolder(walk->path(), entryError) && !entryError)))
                run.Consider(walk->path());
            if (!oneShot && run.IntervalPassed(V2_BATCH_INTERVAL, true)) {
                rapidjson::Value result = run.Totals();
                result.AddMember("finished", false, run.Allocator());
                run.Send(result, false);
            }
        }
    } else if (exists && !error) {
        run.Consider(searched); // an empty folder, or a file
    }
    cutShort = cutShort || static_cast<bool>(error);
    rapidjson::Value result = run.Totals();
    result.AddMember("finished", true, run.Allocator());
    result.AddMember("cancel", cutShort, run.Allocator());
    result.AddMember("fileList", run.TakeList(), run.Allocator());
    run.Send(result, true);
}
