// Every use of GIO lives in this unit, the MIME guess of FileCheck.h included.
#include "common/system/ExecuteFile.h"

#include "common/system/Descriptors.h"
#include "common/system/FileCheck.h"
#include "common/util/TextConversion.h"

#include <boost/filesystem.hpp>

#include <gio/gio.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace fs = boost::filesystem;

namespace {

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using CGText = std::unique_ptr<gchar, GFreeDeleter>;

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using CGAppInfo = std::unique_ptr<GAppInfo, GObjectDeleter>;

// The last element of the path as the file-system library splits it.
std::string FileNameOf(const std::string& path)
{
    return fs::path(path).filename().string();
}

// The content type GIO guesses from the name alone; the file is not opened.
CGText GuessContentType(const std::string& path)
{
    // The GLib type system initialises itself (GLib 2.36 and later), so the
    // old explicit initialisation calls are not needed here.
    gboolean uncertain = FALSE;
    return CGText(g_content_type_guess(FileNameOf(path).c_str(), nullptr, 0, &uncertain));
}

std::vector<std::string> SplitAtBlanks(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

bool PathExists(const std::string& path)
{
    try {
        return fs::exists(fs::status(path));
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

// Runs argv[0] (searched along PATH when it has no "/") with the list and
// waits for it; true on exit code 0.
bool RunAndWait(const std::vector<std::string>& arguments)
{
    // Everything the child needs is prepared before the fork.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The application gets only its standard streams of ours.
        CloseInheritedDescriptors();
        ::execvp(argv[0], argv.data());
        ::_exit(1);
    }

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::string GetMimeType(const std::string& path)
{
    std::string result;
    const CGText contentType = GuessContentType(path);
    if (contentType) {
        const CGText mimeType(g_content_type_get_mime_type(contentType.get()));
        if (mimeType)
            result = mimeType.get();
    }
    if (result.empty())
        result = "application/octet-stream";
    return result;
}

std::string GetMimeType(const std::wstring& path)
{
    return GetMimeType(WideToUtf8(path));
}

std::string GetExecuteCommand(const std::wstring& path)
{
    const CGText contentType = GuessContentType(WideToUtf8(path));
    if (!contentType)
        return std::string();
    const CGAppInfo application(g_app_info_get_default_for_type(contentType.get(), FALSE));
    if (!application)
        return std::string();
    const char* commandLine = g_app_info_get_commandline(application.get());
    return commandLine ? std::string(commandLine) : std::string();
}

std::vector<std::string> BuildExecuteArguments(const std::string& commandLine, const std::wstring& path)
{
    const std::string narrowPath = WideToUtf8(path);
    std::vector<std::string> arguments;
    for (std::string word : SplitAtBlanks(commandLine)) {
        if (word.find('%') == std::string::npos) {
            std::string unquoted;
            for (char c : word) {
                if (c != '\'')
                    unquoted += c;
            }
            arguments.push_back(unquoted);
        } else if (word.find("%s") != std::string::npos) {
            arguments.push_back(FileNameOf(narrowPath));
        } else if (word.find("%t") != std::string::npos) {
            arguments.push_back(GetMimeType(narrowPath));
        }
        // Any other field code (%U, %f, %i, ...) is dropped.
    }
    arguments.push_back(narrowPath);
    return arguments;
}

bool ExecuteFile(const std::wstring& path, bool /*flag*/)
{
    try {
        if (!PathExists(WideToUtf8(path)))
            return false;
        const std::vector<std::string> arguments = BuildExecuteArguments(GetExecuteCommand(path), path);
        // Without a program from the desktop the list holds only the path;
        // a received file must never be started as a program itself.
        if (arguments.size() < 2)
            return false;
        return RunAndWait(arguments);
    } catch (const std::exception&) {
        return false;
    }
}
