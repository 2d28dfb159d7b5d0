#include "agent/webpage/PageResumeActions.h"

#include "agent/localserver/MongooseServer.h"

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/pagejob/PageJobSupport.h"

#include <boost/filesystem/operations.hpp>
#include <rapidjson/document.h>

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

// Whether the listed file is gone or changed: missing (or unreadable) and
// any entry but a folder whose size differs.
bool IsRemoved(const rapidjson::Value& file)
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
    return error || actual != size;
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
        if (ParseJson(files, WideToUtf8(fileInfo)) && files.IsArray()) {
            for (rapidjson::Value& file : files.GetArray()) {
                if (LocalServerStopping())
                    return false;
                if (!file.IsObject())
                    continue;
                const bool removed = IsRemoved(file);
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
