#include "agent/command/SpeedCheckRunner.h"

#include "agent/speedcheck/TolvSpeedCheckModule.h"
#include "common/json/JsonParse.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CommandErrorMessages.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/filemodel/FileInfo.h"
#include "engine/http/SpeedCheck.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <utility>

namespace speedcheckcommand {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr std::int32_t kDefaultCheckTimeMs = 1500;
constexpr std::int32_t kDefaultSampleIntervalMs = 200;
constexpr std::uint64_t kDefaultFileSize = 2097152;
constexpr std::int32_t kDefaultSliceCount = 16;
constexpr std::uint64_t kDefaultSliceSize = 2097152;

// The stored transfer settings; a missing file leaves the defaults.
std::shared_ptr<CPropertyDataBase> LoadCheckSettings()
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->LoadFromFile(CTolvagentConfig::Instance()->GetPropertyDataPath());
    return settings;
}

std::int32_t SessionCount(const WValue& parameters)
{
    return std::clamp(JsonValueToInt(JsonMember(parameters, L"sessionCount"), 1), kMinSessions, kMaxSessions);
}

std::string Failure(const wchar_t* errorMessage)
{
    rapidjson::StringBuffer text;
    JsonWriter writer(text);
    writer.StartObject();
    writer.Key("value");
    writer.Bool(false);
    if (errorMessage) {
        const std::string message = WideToUtf8(errorMessage);
        writer.Key("errorMessage");
        writer.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
    }
    writer.EndObject();
    return text.GetString();
}

std::int64_t Milliseconds(SpeedCheckDuration elapsed)
{
    return elapsed.count() / 1000;
}

// "value" and, on success, the milliseconds of each step in protocol order.
std::string StepTimesText(bool success,
                          std::initializer_list<std::pair<const char*, SpeedCheckDuration>> steps)
{
    rapidjson::StringBuffer text;
    JsonWriter writer(text);
    writer.StartObject();
    writer.Key("value");
    writer.Bool(success);
    if (success) {
        for (const auto& [name, elapsed] : steps) {
            writer.Key(name);
            writer.Int64(Milliseconds(elapsed));
        }
    }
    writer.EndObject();
    return text.GetString();
}

std::string TimedResultText(const CUploadSpeedCheckResult& result)
{
    return StepTimesText(result.IsSuccess(),
                         {{"getServerInfo", result.GetElapseGetServerInfoTime()},
                          {"getFileInfo", result.GetElapseGetFileInfoTime()},
                          {"attachFile", result.GetElapseAttachFileTime()},
                          {"attachFileCompleted", result.GetElapseAttachFileCompletedTime()}});
}

std::string TimedResultText(const CDownloadSpeedCheckResult& result)
{
    return StepTimesText(result.IsSuccess(), {{"getFileSlice", result.GetElapseDownloadTime()}});
}

// The timed probe for a non-empty URL: the result text, and whether it
// succeeded.
std::string RunTimedProbe(const WValue& parameters, const std::wstring& url, bool upload, bool& success)
{
    const std::int32_t sliceCount = JsonValueToInt(JsonMember(parameters, L"sliceCount"), kDefaultSliceCount);
    const std::uint64_t sliceSize =
        JsonValueToUIntmax_t(JsonMember(parameters, L"sliceSize"), kDefaultSliceSize);
    CSpeedCheck probe(LoadCheckSettings());
    if (upload) {
        const CUploadSpeedCheckResult result = probe.UploadSpeedCheck(url, sliceCount, sliceSize);
        success = result.IsSuccess();
        return TimedResultText(result);
    }
    const CDownloadSpeedCheckResult result = probe.DownloadSpeedCheck(url, sliceCount, sliceSize);
    success = result.IsSuccess();
    return TimedResultText(result);
}

} // namespace

void ApplyCheckTime(CPropertyDataBase& settings, std::int32_t checkTimeMs)
{
    settings.SetSpeedCheckTime(checkTimeMs);
    if (static_cast<std::int64_t>(settings.GetSpeedCheckTimeoutSecond()) * 1000 <= checkTimeMs)
        settings.SetSpeedCheckTimeoutSecond(
            static_cast<std::int32_t>((std::int64_t{checkTimeMs} + 1000) / 1000));
}

std::string SocketSpeedCheck(const WValue& parameters, bool upload)
{
    const std::wstring url = JsonValueToWideString(JsonMember(parameters, L"url"), L"");
    if (url.empty())
        return Failure(ERROR_SPEEDCHECK_NO_URL);
    const std::int32_t sessions = SessionCount(parameters);
    const std::int32_t checkTime =
        JsonValueToInt(JsonMember(parameters, L"speedCheckTime"), kDefaultCheckTimeMs);
    const std::int32_t sampleInterval =
        JsonValueToInt(JsonMember(parameters, L"calculateTransferSpeedTime"), kDefaultSampleIntervalMs);
    const std::uint64_t fileSize =
        JsonValueToUIntmax_t(JsonMember(parameters, L"fileSize"), kDefaultFileSize);
    const bool isStream = JsonValueToBool(JsonMember(parameters, L"isStream"), false);

    std::shared_ptr<CPropertyDataBase> settings = LoadCheckSettings();
    auto file = std::make_shared<CFileInfo>();
    file->SetURL(url);
    if (!upload)
        file->SetFileSize(fileSize);
    ApplyCheckTime(*settings, checkTime);
    if (!upload && isStream)
        settings->SetDownloadType("stream");

    CSpeedCheck probe(settings, file, upload);
    double megabytes = 0, megabits = 0;
    std::int32_t responseTime = 0;
    if (!probe.Execute(sessions, sampleInterval, megabytes, megabits, responseTime, 0, 0))
        return Failure(ERROR_SPEEDCHECK_FAILED);

    rapidjson::StringBuffer text;
    JsonWriter writer(text);
    writer.StartObject();
    writer.Key("value");
    writer.Bool(true);
    writer.Key("mbytePerSecond");
    writer.Double(megabytes);
    writer.Key("mbitPerSecond");
    writer.Double(megabits);
    writer.Key("responseTime");
    writer.Int(responseTime);
    writer.EndObject();
    return text.GetString();
}

std::string SocketTimedSpeedCheck(const WValue& parameters, bool upload)
{
    const std::wstring url = JsonValueToWideString(JsonMember(parameters, L"url"), L"");
    if (url.empty())
        return Failure(ERROR_SPEEDCHECK_NO_URL);
    bool success = false;
    return RunTimedProbe(parameters, url, upload, success);
}

bool HttpUploadSpeedCheck(const std::wstring& parameterText, std::string& body)
{
    WDocument parameters;
    if (!ParseJson(parameters, parameterText))
        return false;
    // JSON that is no object names no action: nothing runs.
    if (!parameters.IsObject()) {
        body.clear();
        return true;
    }
    // The page route "/speedcheck" runs the same check with the same
    // parameters and answer; the peer port is not used by it.
    CTolvSpeedCheckModule module(0);
    if (!module.UploadSpeedCheck(parameterText))
        return false;
    body = module.GetResult();
    return true;
}

std::optional<std::string> HttpTimedSpeedCheck(const std::wstring& parameterText, bool upload)
{
    WDocument parameters;
    if (!ParseJson(parameters, parameterText))
        return std::nullopt;
    const wchar_t* ownAction = upload ? L"uploadSpeedCheckV2" : L"downloadSpeedCheckV2";
    if (JsonValueToWideString(JsonMember(parameters, L"action"), L"") != ownAction)
        return std::nullopt;
    const std::wstring url = JsonValueToWideString(JsonMember(parameters, L"url"), L"");
    if (url.empty())
        return std::nullopt;
    bool success = false;
    std::string text = RunTimedProbe(parameters, url, upload, success);
    if (!success)
        return std::nullopt;
    return text;
}

} // namespace speedcheckcommand
