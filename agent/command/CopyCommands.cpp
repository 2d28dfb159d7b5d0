// Management commands: copyFiles, cutFiles.
#include "agent/command/CommandHandlers.h"
#include "agent/command/CopyResults.h"

namespace {

// Copied, moved and removed with the rights of the user who asked.
bool CopyFiles(CCommandCall& call)
{
    return AsFileUser(call, [&call] {
        call.Answer(CopyFilesResult(call.Param()));
        return true;
    });
}

bool CutFiles(CCommandCall& call)
{
    return AsFileUser(call, [&call] {
        call.Answer(CutFilesResult(call.Param()));
        return true;
    });
}

} // namespace

void RegisterCopyCommands(CCommandTable& table)
{
    table.Add({L"copyFiles", true, HttpAnswer::NotServed, CopyFiles});
    table.Add({L"cutFiles", true, HttpAnswer::NotServed, CutFiles});
}
