#include "agent/command/AgentUpdate.h"

#include "agent/command/UpdaterStart.h"
#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/LogExcerpt.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/downloadjob/DownloadLeftovers.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TolvIntegrity.h"
#include "engine/job/TransferJobOwner.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <atomic>
#include <cstdio>
#include <functional>
#include <random>

namespace updatecommand {
namespace {

constexpr const char* kAgentKey = "tolvagent.bin";
constexpr const char* kTrayKey = "tolvtray.bin";
constexpr const char* kUpdaterName = "tolvagent";
constexpr std::int32_t kDigestBufferSize = 1 << 20;
// The update's downloads in the held-name store.
constexpr const char* kUpdateTransferId = "updateAgent";

// The update download's owner: how it ended, and the empty files that hold
// the final names while the files come, so a start after an agent that died
// meanwhile clears what it left.
class UpdateJobOwner : public ITransferJobOwner {
public:
    std::atomic<int> end{static_cast<int>(UpdateEnd::Error)};

    void TransferCompleted() override { end = static_cast<int>(UpdateEnd::NotStarted); }
    void TransferError() override { end = static_cast<int>(UpdateEnd::Error); }
    void TransferCancel() override { end = static_cast<int>(UpdateEnd::Cancel); }
    void FinalNameHeld(const std::shared_ptr<CFileInfo>& file, bool made, std::uint64_t device,
                       std::uint64_t inode) override
    {
        m_heldNames.Record(file, made, device, inode);
    }

private:
    const CHeldFinalNames m_heldNames{kUpdateTransferId, std::nullopt};
};

std::int32_t DrawNumber()
{
    std::random_device source;
    return std::uniform_int_distribution<std::int32_t>(0, 999)(source);
}

bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Update files run as programs: they are fetched over https only.
bool AllHttps(const UpdateMap& map)
{
    for (const auto& [name, info] : map) {
        if (!boost::algorithm::istarts_with(info.url, L"https://")) {
            LogErrorLine("updateAgent: refused: the URL of " + LogExcerpt(name) + " is not https");
            return false;
        }
    }
    return true;
}

bool SameDigest(const std::string& computed, const std::string& expected)
{
    return !computed.empty() && boost::algorithm::iequals(computed, expected);
}

// Both update files present and matching their digests, then the updater.
bool VerifyAndStart(const UpdateMap& map, const std::wstring& folder)
{
    const auto agent = map.find(kAgentKey);
    const auto tray = map.find(kTrayKey);
    if (agent == map.end() || tray == map.end()) {
        LogErrorLine("updateAgent: no updater started: the command does not name both program files");
        return false;
    }
    for (const UpdateInfo* info : {&agent->second, &tray->second}) {
        const std::string path = AppendPathToString(folder, info->downloadName);
        const std::string digest =
            WideToUtf8(CTolvIntegrity(Utf8ToWide(path)).GetSHA256(0, 0, kDigestBufferSize));
        if (info->checksum.empty() || !SameDigest(digest, info->checksum)) {
            LogErrorLine("updateAgent: no updater started: the checksum of " + LogExcerpt(info->name) +
                         " does not match");
            return false;
        }
    }
    const std::string updater = AppendPathToString(folder, std::string(kUpdaterName));
    if (!IsTrustedUpdater(updater))
        return false;
    return StartUpdater(updater, {"update", WideToUtf8(folder), WideToUtf8(agent->second.downloadName),
                                  WideToUtf8(tray->second.downloadName)});
}

// Every record of the list, each a download.
void ForEachDownload(const CFileInfoList& list, const std::function<void(const CDownloadFileInfo&)>& visit)
{
    const std::int32_t count = list.FileInfoListCount();
    for (std::int32_t position = 0; position < count; ++position)
        if (auto file = std::dynamic_pointer_cast<CDownloadFileInfo>(list.GetFileInfo(position)))
            visit(*file);
}

// The partial and the final file of every record, also of completed ones.
void RemoveFetchedFiles(const CFileInfoList& list)
{
    ForEachDownload(list, [](const CDownloadFileInfo& file) {
        boost::system::error_code error;
        for (const std::wstring& path : {file.GetTolvaneFilePath(), file.GetDownloadFullPath()}) {
            if (path.empty())
                continue;
            boost::filesystem::remove(boost::filesystem::path(WideToUtf8(path)), error);
            if (error) {
                LogErrorLine("updateAgent: not removed: " + LogExcerpt(WideToUtf8(path)) + ": " +
                             error.message());
                break;
            }
        }
    });
}

UpdateEnd DownloadUpdate(const UpdateMap& map)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetDownloadSessionCount(1);
    // Negative on purpose: compared as unsigned, it never limits a slice.
    settings->SetDownloadSliceSize(-2147483648LL);
    const std::wstring folder = CTolvagentConfig::Instance()->GetTolvagentConfigPath();

    auto list = std::make_shared<CFileInfoList>();
    list->UseDb(false);
    for (const auto& [name, info] : map) {
        list->InsertDownloadFileInfo(TRANSFER_MODE_PLAIN, info.url, L"", info.downloadName, 0, true, folder,
                                     L"", false, "", "", false, false, nullptr, nullptr, false, L"", L"", L"",
                                     L"", L"");
    }
    UpdateJobOwner owner;
    CDownloadManagerThread job(owner, settings, list, settings->GetSpeedCheckData(),
                               std::make_shared<CStringTable>());
    const auto forgetHeldNames = [&list] { ForEachDownload(*list, ForgetHeldFinalName); };
    if (!job.Run(false, true)) {
        LogErrorLine("updateAgent: the download could not start");
        RemoveFetchedFiles(*list);
        forgetHeldNames();
        return UpdateEnd::Error;
    }
    job.join();

    const auto result = static_cast<UpdateEnd>(owner.end.load());
    if (result != UpdateEnd::NotStarted) {
        LogErrorLine(result == UpdateEnd::Cancel ? "updateAgent: the download was cancelled"
                                                 : "updateAgent: the download failed");
        RemoveFetchedFiles(*list);
        forgetHeldNames();
        return result;
    }
    // The files are in place.
    forgetHeldNames();
    return VerifyAndStart(map, folder) ? UpdateEnd::Started : UpdateEnd::NotStarted;
}

std::string UpdateAnswer(UpdateEnd end)
{
    switch (end) {
    case UpdateEnd::Started:
        return R"({"value":true})";
    case UpdateEnd::Cancel:
        return R"({"value":false,"errorMessage":"update cancel"})";
    default:
        return R"({"value":false,"errorMessage":"update error"})";
    }
}

} // namespace

UpdateMap ReadUpdateMap(const WValue& parameters, std::int32_t number)
{
    UpdateMap map;
    const WValue& entries = JsonMember(parameters, L"info");
    if (!entries.IsArray())
        return map;
    for (const WValue& entry : entries.GetArray()) {
        UpdateInfo info;
        info.url = JsonValueToWideString(JsonMember(entry, L"url"), L"");
        info.name = JsonValueToString(JsonMember(entry, L"name"), "");
        info.checksum = JsonValueToString(JsonMember(entry, L"checksum"), "");
        if (info.url.empty() || !IsPlainFileName(info.name))
            continue;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%d", number);
        info.downloadName = Utf8ToWide(info.name + suffix);
        map[info.name] = info;
    }
    return map;
}

UpdateEnd CAgentUpdater::Run(const WValue& parameters)
{
    return Run(parameters, DrawNumber());
}

UpdateEnd CAgentUpdater::Run(const WValue& parameters, std::int32_t number)
{
    std::unique_lock<std::mutex> running(m_running, std::try_to_lock);
    if (!running.owns_lock()) {
        LogErrorLine("updateAgent: refused: another update is running");
        return UpdateEnd::Error;
    }
    const UpdateMap map = ReadUpdateMap(parameters, number);
    if (!AllHttps(map))
        return UpdateEnd::Error;
    return DownloadUpdate(map);
}

std::string SocketUpdateAgent(const WValue& parameters)
{
    return UpdateAnswer(CAgentUpdater::Instance()->Run(parameters));
}

std::string HttpUpdateAgent(const std::wstring& parameterText)
{
    WDocument parameters;
    if (!ParseJson(parameters, parameterText))
        return "false";
    if (JsonValueToWideString(JsonMember(parameters, L"action"), L"") != L"updateAgent")
        return "true";
    return CAgentUpdater::Instance()->Run(parameters) == UpdateEnd::Started ? "true" : "false";
}

} // namespace updatecommand
