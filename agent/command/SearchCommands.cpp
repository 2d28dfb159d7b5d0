// Management commands: fileSearch, fileSearchV1, fileSearchV2.
#include "agent/command/CommandHandlers.h"
#include "agent/command/CommandResultLog.h"
#include "agent/command/FileSearch.h"
#include "agent/command/TolvCommandModule.h"
#include "agent/httpkit/LocalReply.h"

namespace {

bool SocketSearch(CCommandCall& call, SearchVersion version)
{
    // Interim results go out as they come; the search goes on only while the
    // receiver asks for more.
    const InterimDelivery delivery = [&call](const std::wstring& result, std::wstring& answer) {
        return call.Answer(result, &answer);
    };
    call.Answer(LoggedResult(RunFileSearch(version, ReadSearchRequest(call.Param()), &delivery)));
    return true;
}

bool HttpSearch(CCommandCall& call, SearchVersion version)
{
    // The search registers its own request under its "uuid" and answers that
    // request once; a later request of the same uuid takes the entry over and
    // this one then gets the failure reply instead of a second answer.
    if (!call.ParamParsed())
        return false;
    const std::wstring uuid = call.WideMember(L"uuid");
    mg_connection* const own = call.Connection();
    CTolvCommandModule::CheckFileSearchCommandList(uuid, own);
    std::wstring parsedUuid;
    std::string reply;
    RunHttpFileSearch(version, call.Action(), call.ParamText(), parsedUuid, reply);
    bool ours = false;
    const bool written =
        CTolvCommandModule::WriteFileSearchReply(uuid, [own, &ours, &reply](mg_connection* connection) {
            ours = connection == own;
            return ours && WritePForm(own, true, reply);
        });
    if (ours)
        CTolvCommandModule::EraseFileSearchCommand(uuid);
    return written;
}

// Searched with the rights of the user who asked.
bool FileSearch(CCommandCall& call)
{
    const SearchVersion version = call.Action() == L"fileSearchV1" ? SearchVersion::One : SearchVersion::Two;
    return AsFileUser(
        call, [&] { return call.IsSocket() ? SocketSearch(call, version) : HttpSearch(call, version); });
}

} // namespace

void RegisterSearchCommands(CCommandTable& table)
{
    table.Add({L"fileSearch", true, HttpAnswer::ByHandler, FileSearch});
    table.Add({L"fileSearchV1", true, HttpAnswer::ByHandler, FileSearch});
    table.Add({L"fileSearchV2", true, HttpAnswer::ByHandler, FileSearch});
}
