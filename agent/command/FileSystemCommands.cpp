// Management commands: existdir, existdirOrigin, existdirDestination, fileCount, createFolder, renameFile,
// removeFiles, getDiskCapacity.
#include "agent/command/CommandHandlers.h"
#include "agent/command/FileSystemResults.h"

// Every path of these commands is looked at, made, renamed and removed with
// the rights of the user who asked (AsFileUser).
namespace {

bool ExistDir(CCommandCall& call)
{
    if (!call.IsSocket())
        return ExistDirHttp(call.ParamText());
    const bool origin = call.Action() != L"existdirDestination";
    call.Answer(ExistDirResult(call.Param(), call.PlatformVersion(), origin, ConfiguredFixedFolders()));
    return true;
}

bool FileCount(CCommandCall& call)
{
    if (call.IsSocket()) {
        call.Answer(FileCountResult(call.Param()));
        return true;
    }
    call.Answer(std::to_string(FileCountHttp(call.ParamText())));
    return true;
}

// The socket-only commands whose work returns the text to send.
template <std::wstring (*Work)(const WValue&)> bool AnswerWith(CCommandCall& call)
{
    call.Answer(Work(call.Param()));
    return true;
}

bool RemoveFiles(CCommandCall& call)
{
    const std::optional<std::wstring> result = RemoveFilesResult(call.Param());
    if (!result)
        return false;
    call.Answer(*result);
    return true;
}

template <bool (*Handler)(CCommandCall&)> bool AsUser(CCommandCall& call)
{
    return AsFileUser(call, [&call] { return Handler(call); });
}

} // namespace

void RegisterFileSystemCommands(CCommandTable& table)
{
    table.Add({L"existdir", true, HttpAnswer::TrueElseFalse, AsUser<ExistDir>});
    table.Add({L"existdirOrigin", true, HttpAnswer::NotServed, AsUser<ExistDir>});
    table.Add({L"existdirDestination", true, HttpAnswer::NotServed, AsUser<ExistDir>});
    table.Add({L"fileCount", true, HttpAnswer::BodyElse500, AsUser<FileCount>});
    table.Add({L"createFolder", true, HttpAnswer::NotServed, AsUser<AnswerWith<CreateFolderResult>>});
    table.Add({L"renameFile", true, HttpAnswer::NotServed, AsUser<AnswerWith<RenameFileResult>>});
    table.Add({L"removeFiles", true, HttpAnswer::NotServed, AsUser<RemoveFiles>});
    table.Add({L"getDiskCapacity", true, HttpAnswer::NotServed, AsUser<AnswerWith<DiskCapacityResult>>});
}
