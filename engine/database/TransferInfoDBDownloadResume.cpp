// The download-resume store ("downloadResumeFileInfo"): for every file a
// download has begun, the transfers whose temporary files a later download
// of the same file may continue.
#include "engine/database/TransferInfoDBManager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <boost/filesystem.hpp>

#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/json/JsonWriter.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/sqlite/SqliteTransaction.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/StoreTables.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"

namespace {

const std::string kResumeTable = DOWNLOAD_RESUME_FILEINFO_TABLE_NAME;
const std::string kKeyColumn = UUID_COLUMN_NAME;
const std::string kValue = DOWNLOADRESUMEFILEINFO_VALUE_COLUMN_NAME;

const std::string kSelectMap =
    "SELECT " + kValue + " FROM " + kResumeTable + " WHERE " + kKeyColumn + " = ?1;";
const std::string kUpdateMap =
    "UPDATE " + kResumeTable + " SET " + kValue + " = ?2 WHERE " + kKeyColumn + " = ?1;";
const std::string kDeleteMap = "DELETE FROM " + kResumeTable + " WHERE " + kKeyColumn + " = ?1;";
const std::string kSelectLike = "SELECT " + kKeyColumn + ", " + kValue + " FROM " + kResumeTable + " WHERE " +
                                kValue + " LIKE ?1 ESCAPE '\\';";

// Whether the top-level object of a map's JSON text has a member whose name,
// as the text shows it, is one of names: one pass over the text, where a
// search for every name through every map grew with both counts.
bool HasMemberNamed(std::string_view text, const std::unordered_set<std::string_view>& names)
{
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            if (end >= text.size())
                return false;
            if (depth == 1) {
                std::size_t next = end + 1;
                while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next])))
                    ++next;
                if (next < text.size() && text[next] == ':' &&
                    names.count(text.substr(i + 1, end - i - 1)) != 0)
                    return true;
            }
            i = end;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

struct FileFacts {
    std::string key;
    std::string temporaryPath;
};

FileFacts FactsOf(const std::string& domain, const CFileInfo& file)
{
    const auto* download = dynamic_cast<const CDownloadFileInfo*>(&file);
    const std::string folder = download ? WideToUtf8(download->GetDownloadPath()) : std::string();
    return {domain + "-" + WideToUtf8(file.GetFileName()) + "-" + folder + "-" +
                std::to_string(file.GetFileSize()),
            download ? WideToUtf8(download->GetTolvaneFilePath()) : std::string()};
}

// Today's local date as yyyymmdd.
std::string TodayText()
{
    const auto today = CTolvClock::LocalNow().date();
    char text[16];
    std::snprintf(text, sizeof text, "%d%02d%02d", static_cast<int>(today.year()),
                  static_cast<int>(today.month()), static_cast<int>(today.day()));
    return text;
}

// A JSON string as the compact map text writes it, quotes included.
std::string JsonStringText(const std::string& text)
{
    return WriteJson(rapidjson::Value(rapidjson::StringRef(text.data(), text.size())));
}

// A LIKE pattern that matches rows whose text holds the fragment anywhere;
// the wildcards and the escape character in the fragment match themselves.
std::string ContainsPattern(const std::string& fragment)
{
    std::string pattern = "%";
    for (char c : fragment) {
        if (c == '\\' || c == '%' || c == '_') {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "%";
}

std::string EntryText(const rapidjson::Value& entry, const char* name)
{
    return JsonValueToString(JsonMember(entry, name), std::string());
}

// A stored map; an empty document (not an object) when the text is none.
void ParseMap(const std::string& text, rapidjson::Document& map)
{
    ParseJson(map, text);
}

// The key's map text ("" without a row); false when the select fails (logged).
bool ReadMap(SqliteConnection& db, const std::string& key, std::string& text)
{
    SqliteStatement select = db.Prepare(kSelectMap);
    select.BindText(1, key);
    SqliteRows rows;
    if (!select.ReadAll(rows)) {
        LogStoreError(kSelectMap, select.ErrorMessage());
        return false;
    }
    text.clear();
    for (const SqliteRows::Row& row : rows.rows) {
        if (row[0]) {
            text = *row[0];
        }
    }
    return true;
}

// Stores a rewritten map: the row goes when the map is empty. Failures are
// logged; the caller's result does not change.
void WriteMap(SqliteConnection& db, const std::string& key, const rapidjson::Value& map)
{
    const std::string text = WriteJson(map);
    if (key.empty() || text.empty()) {
        return;
    }
    if (text == "{}") {
        SqliteStatement remove = db.Prepare(kDeleteMap);
        remove.BindText(1, key);
        RunLogged(remove);
        return;
    }
    SqliteStatement update = db.Prepare(kUpdateMap);
    update.BindText(1, key).BindText(2, text);
    if (!update.Run()) {
        LogStoreError(kUpdateMap, update.ErrorMessage());
    }
}

// Hands visit each map whose row text holds the fragment, with the row's
// key, until visit answers false; a row whose text does not parse as a map
// is passed over. The number of rows that hold the fragment; 0 when the
// select fails (logged).
std::size_t
ForEachMapContaining(SqliteConnection& db, const std::string& fragment,
                     const std::function<bool(const std::string& key, rapidjson::Document& map)>& visit)
{
    SqliteStatement select = db.Prepare(kSelectLike);
    select.BindText(1, ContainsPattern(fragment));
    SqliteRows rows;
    if (!select.ReadAll(rows)) {
        LogStoreError(kSelectLike, select.ErrorMessage());
        return 0;
    }
    for (const SqliteRows::Row& row : rows.rows) {
        rapidjson::Document map;
        ParseMap(row[1].value_or(std::string()), map);
        if (map.IsObject() && !visit(row[0].value_or(std::string()), map)) {
            break;
        }
    }
    return rows.rows.size();
}

// Rewrites every map whose text holds the fragment: edit changes a parsed
// map and answers whether it is to be written back; a row whose text does
// not parse as a map stays. False when no row holds the fragment or the
// select fails (logged).
bool RewriteMapsContaining(SqliteConnection& db, const std::string& fragment,
                           const std::function<bool(rapidjson::Document&)>& edit)
{
    return ForEachMapContaining(db, fragment, [&db, &edit](const std::string& key, rapidjson::Document& map) {
               if (edit(map)) {
                   WriteMap(db, key, map);
               }
               return true;
           }) != 0;
}

} // namespace

bool CTransferInfoDBManager::CreateDownloadResumeFileInfoTable()
{
    std::unique_lock<std::shared_mutex> lock(m_downloadResumeMutex);
    return OpenGlobalStore(m_downloadResumeDb, DOWNLOADRESUMEFILEINFO_DB_FILE_NAME) &&
           CreateStoreTable(*m_downloadResumeDb, DownloadResumeTable());
}

std::string CTransferInfoDBManager::GetResumeDownloadFileInfo(const std::string& domain,
                                                              const std::shared_ptr<CFileInfo>& file)
{
    std::string text;
    if (!m_downloadResumeDb || !file || !ReadMap(*m_downloadResumeDb, FactsOf(domain, *file).key, text)) {
        return std::string();
    }
    return text;
}

bool CTransferInfoDBManager::InsertDownloadResumeFileInfo(const std::string& transferId,
                                                          const std::string& domain,
                                                          const std::shared_ptr<CFileInfo>& file)
{
    if (!file) {
        return false;
    }
    static const std::string store = DOWNLOADRESUMEFILEINFO_DB_FILE_NAME;
    return m_resumeWrites.Write(store, [&](SqliteConnection& db) {
        const FileFacts facts = FactsOf(domain, *file);
        const std::string today = TodayText();
        std::string current;
        // Without the current map the upsert would drop other transfers' entries.
        if (!ReadMap(db, facts.key, current)) {
            return false;
        }
        rapidjson::Document map;
        ParseMap(current, map);
        if (!map.IsObject()) {
            map.SetObject();
        }
        auto& allocator = map.GetAllocator();
        auto existing = map.FindMember(facts.temporaryPath.c_str());
        if (existing != map.MemberEnd()) {
            map.RemoveMember(existing);
        }
        rapidjson::Value entry(rapidjson::kObjectType);
        const auto text = [&allocator](const std::string& value) {
            return rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator);
        };
        entry.AddMember(text(TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME), text(transferId), allocator);
        entry.AddMember(text(FILEINFO_UNIQUE_ID_COLUMN_NAME), text(file->GetUniqueId()), allocator);
        entry.AddMember(text(FILEINFO_ROW_ID_COLUMN_NAME), text(file->GetRowId()), allocator);
        entry.AddMember(text(DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME), text(facts.temporaryPath),
                        allocator);
        entry.AddMember(text(DOWNLOADRESUMEFILEINFO_INSERT_TIME_COLUMN_NAME), text(today), allocator);
        map.AddMember(text(facts.temporaryPath), entry, allocator);

        static const std::string upsert =
            InsertSql(kResumeTable, {kKeyColumn, kValue, DOWNLOADRESUMEFILEINFO_INSERT_TIME_COLUMN_NAME},
                      kKeyColumn, {kValue});
        SqliteStatement insert = db.Prepare(upsert);
        insert.BindText(1, facts.key).BindText(2, WriteJson(map)).BindInteger(3, std::stoll(today));
        if (!insert.Run()) {
            LogStoreError(upsert, insert.ErrorMessage());
            return false;
        }
        return true;
    });
}

void CTransferInfoDBManager::RunResumeWrites(const std::vector<CJoinedWrites::Pending*>& batch)
{
    std::unique_lock<std::shared_mutex> lock(m_downloadResumeMutex);
    if (m_downloadResumeDb) {
        CJoinedWrites::RunInOneTransaction(*m_downloadResumeDb, batch);
    }
}

bool CTransferInfoDBManager::GetResumeDownloadFileInfo(const std::string& domain,
                                                       const std::shared_ptr<CFileInfoList>& fileList,
                                                       const std::shared_ptr<CFileInfo>& file,
                                                       std::string& transferId, std::string& rowId,
                                                       const PartialPassedOver& passOver)
{
    bool needsWrite = false;
    {
        std::shared_lock<std::shared_mutex> lock(m_downloadResumeMutex);
        const bool chosen =
            ChooseResumeEntry(domain, fileList, file, transferId, rowId, passOver, false, needsWrite);
        if (!needsWrite) {
            return chosen;
        }
    }
    // Entries of vanished temporary files go: the rewrite excludes every
    // other operation on the store, so the walk runs again under it.
    std::unique_lock<std::shared_mutex> lock(m_downloadResumeMutex);
    return ChooseResumeEntry(domain, fileList, file, transferId, rowId, passOver, true, needsWrite);
}

bool CTransferInfoDBManager::ChooseResumeEntry(const std::string& domain,
                                               const std::shared_ptr<CFileInfoList>& fileList,
                                               const std::shared_ptr<CFileInfo>& file,
                                               std::string& transferId, std::string& rowId,
                                               const PartialPassedOver& passOver, bool mayWrite,
                                               bool& needsWrite)
{
    needsWrite = false;
    if (!m_downloadResumeDb || !file) {
        return false;
    }
    const std::string key = FactsOf(domain, *file).key;
    std::string text;
    if (!ReadMap(*m_downloadResumeDb, key, text)) {
        return false;
    }
    rapidjson::Document map;
    ParseMap(text, map);
    if (!map.IsObject() || map.MemberCount() == 0) {
        return false;
    }
    const std::string ownUniqueId = file->GetUniqueId();
    bool chosen = false;
    bool changed = false;
    for (rapidjson::SizeType position = 0; position < map.MemberCount();) {
        auto member = map.MemberBegin() + position;
        const std::string path(member->name.GetString(), member->name.GetStringLength());
        if (path.empty()) {
            ++position;
            continue;
        }
        boost::system::error_code error;
        if (!boost::filesystem::exists(path, error) || error) {
            if (!mayWrite) {
                needsWrite = true;
                return false;
            }
            map.RemoveMember(member);
            changed = true;
            continue;
        }
        const std::string uniqueId = EntryText(member->value, FILEINFO_UNIQUE_ID_COLUMN_NAME);
        // An entry passed over stays: its download still writes the file.
        const bool offered = !passOver || !passOver(path);
        if (offered && (uniqueId == ownUniqueId || !fileList || !fileList->HasUniqueId(uniqueId))) {
            transferId = EntryText(member->value, TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME);
            rowId = EntryText(member->value, FILEINFO_ROW_ID_COLUMN_NAME);
            chosen = true;
            break;
        }
        ++position;
    }
    if (changed) {
        WriteMap(*m_downloadResumeDb, key, map);
    }
    return chosen;
}

bool CTransferInfoDBManager::RemoveDownloadResumeFileInfo(const std::string& transferId)
{
    std::unique_lock<std::shared_mutex> lock(m_downloadResumeMutex);
    if (!m_downloadResumeDb) {
        return false;
    }
    const std::string member =
        JsonStringText(TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME) + ":" + JsonStringText(transferId);
    return RewriteMapsContaining(*m_downloadResumeDb, member, [&transferId](rapidjson::Document& map) {
        for (rapidjson::SizeType position = 0; position < map.MemberCount();) {
            auto entry = map.MemberBegin() + position;
            if (entry->name.GetStringLength() > 0 &&
                EntryText(entry->value, TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME) == transferId) {
                map.RemoveMember(entry);
            } else {
                ++position;
            }
        }
        return true;
    });
}

bool CTransferInfoDBManager::RemoveDownloadResumeFileInfo(const std::wstring& temporaryFilePath,
                                                          const std::string& uniqueId)
{
    std::unique_lock<std::shared_mutex> lock(m_downloadResumeMutex);
    if (!m_downloadResumeDb) {
        return false;
    }
    const std::string path = WideToUtf8(temporaryFilePath);
    const std::string quoted = JsonStringText(path);
    return RewriteMapsContaining(
        *m_downloadResumeDb, quoted.substr(1, quoted.size() - 2),
        [&path, &uniqueId](rapidjson::Document& map) {
            auto entry = map.FindMember(path);
            const bool found = entry != map.MemberEnd();
            if ((found ? EntryText(entry->value, FILEINFO_UNIQUE_ID_COLUMN_NAME) : "") == uniqueId) {
                return false; // the file's own entry stays
            }
            if (found) {
                map.RemoveMember(entry);
            }
            return true;
        });
}

bool CTransferInfoDBManager::RemoveDownloadResumeFileInfos(
    const std::vector<std::wstring>& temporaryFilePaths)
{
    std::unique_lock<std::shared_mutex> lock(m_downloadResumeMutex);
    if (!m_downloadResumeDb) {
        return false;
    }
    // Each path with the fragment its JSON text shows in a map's text.
    std::vector<std::pair<std::string, std::string>> paths;
    for (const std::wstring& temporaryFilePath : temporaryFilePaths) {
        std::string path = WideToUtf8(temporaryFilePath);
        const std::string quoted = JsonStringText(path);
        paths.emplace_back(std::move(path), quoted.substr(1, quoted.size() - 2));
    }
    if (paths.empty()) {
        return true;
    }
    std::unordered_set<std::string_view> names;
    std::unordered_map<std::string_view, std::size_t> pathOrder;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        names.insert(paths[i].second);
        pathOrder.emplace(paths[i].first, i);
    }
    // One read of every map instead of one search per path; only the maps
    // that name one of the files are copied out.
    static const std::string selectAll =
        "SELECT " + kKeyColumn + ", " + kValue + " FROM " + kResumeTable + ";";
    SqliteStatement select = m_downloadResumeDb->Prepare(selectAll);
    std::vector<std::pair<std::string, std::string>> naming;
    SqliteStatement::StepResult step;
    while ((step = select.Step()) == SqliteStatement::StepResult::Row) {
        const std::string_view text = select.TextView(1);
        if (HasMemberNamed(text, names)) {
            naming.emplace_back(select.Text(0), std::string(text));
        }
    }
    if (step == SqliteStatement::StepResult::Error) {
        LogStoreError(selectAll, select.ErrorMessage());
        return false;
    }
    SqliteTransaction transaction(*m_downloadResumeDb);
    if (!transaction.IsActive()) {
        LogStoreError(transaction.ErrorMessage());
        return false;
    }
    for (const auto& [key, text] : naming) {
        rapidjson::Document map;
        ParseMap(text, map);
        if (!map.IsObject()) {
            continue;
        }
        // The map's own members against the paths, not every path of the
        // batch against each map: a batch of n files cost n searches of
        // each of its n maps. They go in the batch's order, as one removal
        // per path would take them.
        std::vector<std::size_t> named;
        for (auto entry = map.MemberBegin(); entry != map.MemberEnd(); ++entry) {
            const auto found =
                pathOrder.find(std::string_view(entry->name.GetString(), entry->name.GetStringLength()));
            if (found != pathOrder.end())
                named.push_back(found->second);
        }
        std::sort(named.begin(), named.end());
        bool changed = false;
        for (const std::size_t index : named) {
            // As the single form with no unique id: an entry of the path
            // whose unique id is set goes.
            auto entry = map.FindMember(paths[index].first);
            if (entry != map.MemberEnd() &&
                !EntryText(entry->value, FILEINFO_UNIQUE_ID_COLUMN_NAME).empty()) {
                map.RemoveMember(entry);
                changed = true;
            }
        }
        if (changed) {
            WriteMap(*m_downloadResumeDb, key, map);
        }
    }
    if (!transaction.Commit()) {
        LogStoreError(transaction.ErrorMessage());
        return false;
    }
    return !naming.empty();
}

bool CTransferInfoDBManager::NamesDownloadResumePartial(const std::wstring& partialPath)
{
    std::shared_lock<std::shared_mutex> lock(m_downloadResumeMutex);
    if (!m_downloadResumeDb || partialPath.empty()) {
        return false;
    }
    const std::string path = WideToUtf8(partialPath);
    bool named = false;
    ForEachMapContaining(*m_downloadResumeDb, JsonStringText(path),
                         [&path, &named](const std::string&, rapidjson::Document& map) {
                             named = map.HasMember(path.c_str());
                             return !named;
                         });
    return named;
}
