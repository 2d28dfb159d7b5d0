// The commands the dispatch answers itself: the default folders, and over
// "/command" the liveness, version and device id answers.
#include "agent/command/CommandHandlers.h"

#include "agent/command/ExecuteCommandThread.h"
#include "common/constants/ConfigNames.h"
#include "common/json/JsonWriter.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <rapidjson/document.h>

namespace {

// Socket form: {"path","fix"} for a platform new enough, else the bare path;
// "/command": the bare path of the module's folders.
bool AnswerDefaultPath(CCommandCall& call, bool start)
{
    if (!call.IsSocket()) {
        call.Answer(start ? call.OriginPath() : call.DestinationPath());
        return true;
    }
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    const std::wstring folder = start ? config->GetOrigPath() : config->GetDestPath();
    if (!CExecuteCommandThread::CheckPlatformVersion(call.PlatformVersion(),
                                                     CExecuteCommandThread::DEFAULT_PATH_JSON_VERSION)) {
        call.Answer(folder);
        return true;
    }
    WDocument answer(rapidjson::kObjectType);
    auto& allocator = answer.GetAllocator();
    answer.AddMember(L"path", WValue(folder.c_str(), allocator), allocator);
    answer.AddMember(L"fix", config->IsFixPath(), allocator);
    call.Answer(WriteJson(answer));
    return true;
}

bool DefaultPathOfStart(CCommandCall& call)
{
    return AnswerDefaultPath(call, true);
}

bool DefaultPathOfTarget(CCommandCall& call)
{
    return AnswerDefaultPath(call, false);
}

bool IsAlive(CCommandCall& call)
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    const long long seconds = (CTolvClock::UniversalNow() - epoch).total_seconds();
    call.Answer("{\"connected\":true,\"date\":" + std::to_string(seconds) + "}");
    return true;
}

bool Version(CCommandCall& call)
{
    WDocument answer(rapidjson::kObjectType);
    answer.AddMember(L"value", WValue(TOLVANE_VERSION, answer.GetAllocator()), answer.GetAllocator());
    call.Answer(WriteJson(answer));
    return true;
}

bool DeviceId(CCommandCall& call)
{
    call.Answer(CTolvagentConfig::Instance()->GetUniqueId());
    return true;
}

} // namespace

void RegisterCoreCommands(CCommandTable& table)
{
    table.Add({L"getDefaultPathOfStart", true, HttpAnswer::BodyElse500, DefaultPathOfStart});
    table.Add({L"getDefaultPathOfTarget", true, HttpAnswer::BodyElse500, DefaultPathOfTarget});
    table.Add({L"isalive", false, HttpAnswer::BodyElse500, IsAlive});
    table.Add({L"version", false, HttpAnswer::BodyElse500, Version});
    table.Add({L"deviceId", false, HttpAnswer::BodyElse500, DeviceId});
}
