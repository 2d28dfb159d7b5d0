// Management commands: uploadSpeedCheck, downloadSpeedCheck, uploadSpeedCheckV2, downloadSpeedCheckV2.
#include "agent/command/CommandHandlers.h"
#include "agent/command/SpeedCheckRunner.h"

namespace {

bool UploadSpeedCheck(CCommandCall& call)
{
    if (call.IsSocket()) {
        call.Answer(speedcheckcommand::SocketSpeedCheck(call.Param(), true));
        return true;
    }
    std::string body;
    if (!speedcheckcommand::HttpUploadSpeedCheck(call.ParamText(), body))
        return false;
    call.Answer(body);
    return true;
}

bool DownloadSpeedCheck(CCommandCall& call)
{
    call.Answer(speedcheckcommand::SocketSpeedCheck(call.Param(), false));
    return true;
}

bool TimedSpeedCheck(CCommandCall& call)
{
    const bool upload = call.Action() == L"uploadSpeedCheckV2";
    if (call.IsSocket()) {
        call.Answer(speedcheckcommand::SocketTimedSpeedCheck(call.Param(), upload));
        return true;
    }
    const std::optional<std::string> body = speedcheckcommand::HttpTimedSpeedCheck(call.ParamText(), upload);
    if (!body)
        return false;
    call.Answer(*body);
    return true;
}

} // namespace

void RegisterSpeedCheckCommands(CCommandTable& table)
{
    table.Add({L"uploadSpeedCheck", true, HttpAnswer::BodyElse500, UploadSpeedCheck});
    table.Add({L"downloadSpeedCheck", true, HttpAnswer::NotServed, DownloadSpeedCheck});
    table.Add({L"uploadSpeedCheckV2", true, HttpAnswer::BodyElse500, TimedSpeedCheck});
    table.Add({L"downloadSpeedCheckV2", true, HttpAnswer::BodyElse500, TimedSpeedCheck});
}
