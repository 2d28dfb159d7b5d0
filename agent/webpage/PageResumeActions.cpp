#include "agent/webpage/PageResumeActions.h"

#include "agent/localserver/MongooseServer.h"

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/pagejob/PageJobSupport.h"

#include <boost/filesystem/operations.hpp>
#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct ResumeKey {
    std::string domain;
    std::string resumeId;
    bool isUpload = false;
};

ResumeKey ReadKey(const WValue& params)
{
    ResumeKey key;
    key.domain = JsonValueToString(JsonMember(params, L"domain"), "");
    key.resumeId = JsonValueToString(JsonMember(params, L"resumeId"), "");
    key.isUpload = JsonValueToBool(JsonMember(params, L"isUpload"), false);
    return key;
}

bool LocalServerStopping()
{
    std::shared_ptr<CMongooseServer> server = CMongooseServer::Current();
    return server && server->IsStopping();
}

// What the stored rows of an upload kept of its sources' identities, by
// path and size; read once, when a listed file is of its size.
class CStoredSources {
public:
    explicit CStoredSources(std::string transferId) : m_transferId(std::move(transferId)) {}

    // Whether the file at the path is not the version a row of its size
    // kept; false where no row kept one (rows stored before they did).
    bool Differs(const std::string& path, std::uint64_t size)
    {
        Load();
        const auto [first, last] = m_identities.equal_range({path, size});
        if (first == last)
            return false;
        const SourceLook look = LookAtSource(path);
        for (auto kept = first; kept != last; ++kept)
            if (!look.found || kept->second.Differs(look.identity))
                return true;
        return false;
    }

private:
    void Load()
    {
        if (m_loaded)
            return;
        m_loaded = true;
        constexpr std::int32_t kPage = 1000;
        for (std::int32_t offset = 0;; offset += kPage) {
            const std::vector<std::shared_ptr<CFileInfo>> rows =
                CTransferInfoDBManager::Instance()->ReadEveryRunUploadFileInfo(m_transferId, offset, kPage);
            for (const std::shared_ptr<CFileInfo>& row : rows) {
                const auto* file = dynamic_cast<const CUploadFileInfo*>(row.get());
                if (!file || file->IsFolder())
                    continue;
                const SourceIdentity identity = file->GetSourceIdentity();
                if (identity.modificationTime >= 0 || identity.changeTime >= 0 || identity.inode >= 0)
                    m_identities.emplace(std::make_pair(file->GetFilePathUtf8(), file->GetFileSize()),
                                         identity);
            }
            if (rows.size() < static_cast<std::size_t>(kPage))
                break;
        }
    }

    const std::string m_transferId;
    bool m_loaded = false;
    std::multimap<std::pair<std::string, std::uint64_t>, SourceIdentity> m_identities;
};

// Whether the listed file is gone or changed: missing (or unreadable), any
// entry but a folder whose size differs, or one of its size that is not
// the version the transfer's rows kept of it.
bool IsRemoved(const rapidjson::Value& file, CStoredSources& stored)
{
    const std::string path = JsonValueToString(JsonMember(file, "filePath"), "");
    const std::uintmax_t size = JsonValueToUIntmax_t(JsonMember(file, "fileSize"), 0);
    namespace fs = boost::filesystem;
    boost::system::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status))
        return true;
    if (fs::is_directory(status))
        return false;
    const std::uintmax_t actual = fs::file_size(path, error);
    return error || actual != size || stored.Differs(path, size);
}

// The sender's own record of the key, else one kept before records were
// kept per user (under the empty name); user names the one found.
bool FindRecord(const ResumeKey& key, const LocalUser& sender, std::string& transferId,
                std::wstring& fileInfo, std::wstring& user)
{
    for (const std::wstring& candidate :
         {ResumeListUser(static_cast<std::int64_t>(sender.uid)), std::wstring()}) {
        transferId.clear();
        fileInfo.clear();
        if (CTransferInfoDBManager::Instance()->GetDomainInfo(key.domain, transferId, fileInfo, key.resumeId,
                                                              candidate, key.isUpload) &&
            !transferId.empty() && !fileInfo.empty()) {
            user = candidate;
            return true;
        }
    }
    return false;
}

} // namespace

bool BuildResumeListAnswer(const WValue& params, const std::optional<LocalUser>& sender, std::string& answer)
{
    const ResumeKey key = ReadKey(params);
    std::string transferId;
    std::wstring fileInfo;
    std::wstring user;
    if (!sender || !FindRecord(key, *sender, transferId, fileInfo, user))
        return false;

    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("transferId", rapidjson::Value(transferId, allocator), allocator);
    if (!key.resumeId.empty())
        document.AddMember("resumeId", rapidjson::Value(key.resumeId, allocator), allocator);
    if (!key.isUpload) {
        document.AddMember("files", rapidjson::Value(WideToUtf8(fileInfo), allocator), allocator);
    } else {
        rapidjson::Document files;
        bool changed = false;
        CStoredSources stored(transferId);
        if (ParseJson(files, WideToUtf8(fileInfo)) && files.IsArray()) {
            for (rapidjson::Value& file : files.GetArray()) {
                if (LocalServerStopping())
                    return false;
                if (!file.IsObject())
                    continue;
                const bool removed = IsRemoved(file, stored);
                changed = changed || removed;
                file.AddMember("isRemove", removed, files.GetAllocator());
            }
            document.AddMember("files", rapidjson::Value(WriteJson(files), allocator), allocator);
        }
        document.AddMember("isChangeFile", changed, allocator);
    }
    answer = WriteJson(document);
    return true;
}

bool RemoveResumeListEntry(const WValue& params, const std::optional<LocalUser>& sender)
{
    if (JsonValueToWideString(JsonMember(params, L"action"), L"") != L"removeResumeListInfo" || !sender)
        return false;
    const ResumeKey key = ReadKey(params);
    // What the sender would read goes: its own record, else an earlier one.
    std::string transferId;
    std::wstring fileInfo;
    std::wstring user = ResumeListUser(static_cast<std::int64_t>(sender->uid));
    FindRecord(key, *sender, transferId, fileInfo, user);
    return CTransferInfoDBManager::Instance()->RemoveDomainInfo(key.domain, key.resumeId, user, key.isUpload);
}
