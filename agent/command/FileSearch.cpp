#include "agent/command/FileSearch.h"

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/system/FileCheck.h"
#include "common/system/PathChecks.h"
#include "common/text/NamePattern.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>

namespace fs = boost::filesystem;

namespace {

using ErrorCode = boost::system::error_code;

// A failure of the file system that ends a search with the error result.
struct SearchFailure {};

void Check(const ErrorCode& error)
{
    if (error)
        throw SearchFailure{};
}

// Entry paths are carried as wide text, as the records show them: a name
// that is not UTF-8 no longer names its entry once converted.
fs::path Carried(const fs::path& path)
{
    return fs::path(WideToUtf8(Utf8ToWide(path.string())));
}

class Search {
public:
    Search(SearchVersion version, const SearchRequest& request, const InterimDelivery* delivery)
        : m_version(version), m_request(request), m_delivery(delivery),
          m_pattern(request.pattern, request.caseInsensitive), m_list(rapidjson::kArrayType),
          m_intervalStart(CTolvClock::SteadyNow())
    {
    }

    std::wstring Run()
    {
        const fs::path searched(WideToUtf8(m_request.path));
        try {
            ErrorCode error;
            const bool exists = !searched.empty() && PathExists(searched, error);
            Check(error);
            if (!exists)
                return Result(Kind::NotFound);
            if (PathIsFolder(searched, error)) {
                Measure(searched);
                if (m_version == SearchVersion::One)
                    WalkOneLevel(searched);
                else
                    WalkTree(searched);
            } else {
                Check(error);
                const fs::path parent = searched.parent_path();
                Measure(parent.empty() ? fs::path(".") : parent);
                if (m_version == SearchVersion::Two || !m_request.onlyFolder)
                    Test(searched);
            }
            return Result(Kind::Final);
        } catch (const SearchFailure&) {
            return Result(Kind::Error);
        } catch (const std::exception&) {
            // Whatever else the file system or the text conversion raised.
            return Result(Kind::Error);
        }
    }

private:
    enum class Kind { Interim, Final, NotFound, Error };

    WAllocator& Allocator() { return m_document.GetAllocator(); }

    void Measure(const fs::path& folder)
    {
        ErrorCode error;
        FileSystemFreeSpace(folder, m_totalSize, m_freeSize, error);
        Check(error);
    }

    void WalkOneLevel(const fs::path& folder)
    {
        ErrorCode error;
        fs::directory_iterator entries(folder, error);
        for (const fs::directory_iterator end; !error && entries != end && !m_cancelled;
             entries.increment(error)) {
            const fs::file_status status = fs::status(entries->path(), error);
            if (status.type() == fs::file_not_found)
                error.clear(); // a broken link: passed over
            Check(error);
            if ((fs::is_regular_file(status) && !m_request.onlyFolder) || fs::is_directory(status))
                Test(entries->path());
            AfterEntry();
        }
        Check(error);
    }

    void WalkTree(const fs::path& folder)
    {
        ErrorCode error;
        fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
        for (const fs::recursive_directory_iterator end; !error && walk != end && !m_cancelled;
             walk.increment(error)) {
            const fs::path entry = walk->path();
            const fs::file_status status = fs::status(entry, error);
            if (status.type() == fs::file_not_found)
                error.clear(); // left to the emptiness test below
            Check(error);
            if (fs::is_regular_file(status)) {
                Test(entry);
            } else {
                // Links followed: a broken link fails here.
                const bool empty = fs::is_empty(entry, error);
                Check(error);
                if (empty)
                    Test(entry);
            }
            AfterEntry();
        }
        Check(error);
    }

    // The entry matcher: adds the entry's record when its name matches.
    void Test(const fs::path& found)
    {
        const fs::path path = Carried(found);
        ErrorCode error;
        const bool folder = PathIsFolder(path, error);
        Check(error);
        std::uint64_t size = 0;
        if (!folder) {
            size = fs::file_size(path, error);
            Check(error);
        }
        const std::wstring name = Utf8ToWide(path.filename().string());
        if (!m_pattern.Matches(name))
            return;
        WValue record(rapidjson::kObjectType);
        record.AddMember(L"name", WValue(name.c_str(), Allocator()), Allocator());
        record.AddMember(L"size", size, Allocator());
        std::int64_t modified = 0;
        if (GetFileTimes(path.string(), nullptr, &modified, nullptr))
            record.AddMember(L"modificationTime", modified, Allocator());
        record.AddMember(L"isFile", !folder, Allocator());
        m_list.PushBack(record, Allocator());
        ++m_count;
        m_byteCount += size;
    }

    // The interim rule of the socket form.
    void AfterEntry()
    {
        if (m_delivery == nullptr || !*m_delivery)
            return;
        const CTolvClock::SteadyTime now = CTolvClock::SteadyNow();
        const std::int64_t elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - m_intervalStart).count();
        const std::int64_t due =
            m_version == SearchVersion::One ? std::min<std::int64_t>(500 * (m_interimCount + 1), 5000) : 5000;
        if (elapsed < due)
            return;
        m_intervalStart = now;
        ++m_interimCount;
        std::wstring answer;
        const bool delivered = (*m_delivery)(Result(Kind::Interim), answer);
        if (!delivered || boost::algorithm::to_lower_copy(answer) != L"true")
            m_cancelled = true;
    }

    // The result text of its kind; the list starts again empty afterwards.
    std::wstring Result(Kind kind)
    {
        WDocument result(rapidjson::kObjectType);
        auto& allocator = result.GetAllocator();
        const bool found = kind != Kind::NotFound;
        result.AddMember(L"totalSize", found ? m_totalSize : 0, allocator);
        result.AddMember(L"freeSize", found ? m_freeSize : 0, allocator);
        result.AddMember(L"totalFileSize", found ? m_byteCount : 0, allocator);
        result.AddMember(L"totalFileCount", found ? m_count : 0, allocator);
        result.AddMember(L"finished", kind != Kind::Interim, allocator);
        if (kind != Kind::Interim)
            result.AddMember(L"cancel", kind == Kind::Final && m_cancelled, allocator);
        if (kind == Kind::NotFound || kind == Kind::Error)
            result.AddMember(L"exist", false, allocator);
        WValue list(rapidjson::kArrayType);
        if (found)
            list.CopyFrom(m_list, allocator);
        result.AddMember(L"fileList", list, allocator);
        m_list.SetArray();
        m_document.SetNull();
        m_document.GetAllocator().Clear();
        return WriteJson(result);
    }

    const SearchVersion m_version;
    const SearchRequest& m_request;
    const InterimDelivery* m_delivery;
    const CNamePattern m_pattern;
    WDocument m_document; // owns the records of the list
    WValue m_list;
    std::uint64_t m_count = 0;
    std::uint64_t m_byteCount = 0;
    std::uint64_t m_totalSize = 0;
    std::uint64_t m_freeSize = 0;
    CTolvClock::SteadyTime m_intervalStart;
    std::int64_t m_interimCount = 0;
    bool m_cancelled = false;
};

} // namespace

SearchRequest ReadSearchRequest(const WValue& param)
{
    SearchRequest request;
    request.path = JsonValueToWideString(JsonMember(param, L"path"), L"");
    request.pattern = JsonValueToWideString(JsonMember(param, L"pattern"), L"");
    request.caseInsensitive = JsonValueToBool(JsonMember(param, L"caseInsensitive"), false);
    request.onlyFolder = JsonValueToBool(JsonMember(param, L"onlyFolder"), false);
    return request;
}

std::wstring RunFileSearch(SearchVersion version, const SearchRequest& request,
                           const InterimDelivery* delivery)
{
    return Search(version, request, delivery).Run();
}

bool RunHttpFileSearch(SearchVersion version, const std::wstring& action, const std::wstring& paramText,
                       std::wstring& uuid, std::string& reply)
{
    WDocument param;
    if (!ParseJson(param, paramText))
        return false;
    uuid = JsonValueToWideString(JsonMember(param, L"uuid"), L"");
    if (JsonValueToWideString(JsonMember(param, L"action"), L"") != action) {
        reply = SEARCH_DEFAULT_TEXT;
        return true;
    }
    reply = WideToUtf8(RunFileSearch(version, ReadSearchRequest(param), nullptr));
    return true;
}
