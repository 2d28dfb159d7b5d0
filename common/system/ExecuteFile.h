#pragma once

#include <string>
#include <vector>

// Opens local files with the application the desktop has chosen for their type.

// The default application's command line (with its field codes, e.g.
// "viewer %U") for the type guessed from the file name, or empty.
std::string GetExecuteCommand(const std::wstring& path);

// The argument list ExecuteFile starts for a command line: words split at
// blanks, quote characters removed, "%s" words replaced by the file name,
// "%t" words by its MIME type, other field codes dropped, and the whole path
// appended. The first element is the program.
std::vector<std::string> BuildExecuteArguments(const std::string& commandLine, const std::wstring& path);

// Starts the default application on the file, with only the standard
// streams of the caller's descriptors, and waits for it to end; true when it
// exits with code 0. False when the path is missing or the desktop
// names no application: the file itself is never started as a program. No
// shell is involved, so a file name cannot change what runs. The flag has no
// effect.
bool ExecuteFile(const std::wstring& path, bool flag);
