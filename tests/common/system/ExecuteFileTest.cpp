#include "common/system/ExecuteFile.h"

#include "common/util/TextConversion.h"

#include "tests/support/TempDir.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using tolv::test::ReadWholeFile;
using tolv::test::ScopedEnv;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace fs = boost::filesystem;

namespace {

using Args = std::vector<std::string>;

struct ArgumentCase {
    const char* commandLine;
    Args expected; // "{path}" stands for the whole path
};

} // namespace

TEST(ExecuteFileArgumentsTest, CommandLineBecomesAnArgumentList)
{
    const std::string path = "/tmp/in box/report.txt";
    const ArgumentCase cases[] = {
        {"viewer %U", {"viewer", "{path}"}},
        {"app --new-window %f", {"app", "--new-window", "{path}"}},
        {"app %s", {"app", "report.txt", "{path}"}},
        {"app --name=%s", {"app", "report.txt", "{path}"}},
        {"app %t", {"app", "text/plain", "{path}"}},
        {"app 'x'", {"app", "x", "{path}"}},
        {"  app \t %i %c %k   %F  ", {"app", "{path}"}},
        {"/usr/bin/app %u", {"/usr/bin/app", "{path}"}},
        {"", {"{path}"}},
        {"%U", {"{path}"}},
    };
    for (const ArgumentCase& c : cases) {
        Args expected = c.expected;
        for (std::string& word : expected)
            boost::replace_all(word, "{path}", path);
        EXPECT_EQ(BuildExecuteArguments(c.commandLine, Utf8ToWide(path)), expected)
            << '"' << c.commandLine << '"';
    }
}

TEST(ExecuteFileArgumentsTest, FileNameStaysOneArgument)
{
    // Blanks, quotes and shell characters in a name never split or run anything.
    const std::string path = "/tmp/a b';touch x;'$(id).txt";
    EXPECT_EQ(BuildExecuteArguments("app %s", Utf8ToWide(path)),
              (Args{"app", "a b';touch x;'$(id).txt", path}));
}

TEST(ExecuteFileTest, MissingPathStartsNothing)
{
    TempDir dir;
    EXPECT_FALSE(ExecuteFile(Utf8ToWide(dir.file("missing.txt")), true));
}

namespace {

// One run of ExecuteFile against a desktop made up in a temporary folder: its
// only application is a script that records its arguments, and whether it
// got a descriptor of the caller, and exits with the given code. Nothing of
// the real desktop is visible.
struct DesktopCase {
    const char* name;
    const char* execLine; // Exec= of the only application, default for text/plain
    const char* fileName; // the file to open
    int exitCode;         // what the application exits with
    bool expectedResult;
    Args expectedArguments; // what the application saw; empty: it never ran
};

// Far above what the program and the shell use themselves.
constexpr int kCarelessDescriptor = 100;

std::string RunWithFakeDesktop(const DesktopCase& c)
{
    TempDir dir;
    const std::string bin = dir.file("bin");
    fs::create_directories(bin);
    fs::create_directories(dir.file("data/applications"));
    fs::create_directories(dir.file("config"));
    fs::create_directories(dir.file("share"));
    fs::create_directories(dir.file("etc"));
    if (::symlink("/usr/share/mime", dir.file("share/mime").c_str()) != 0)
        return "cannot link the MIME database";

    const std::string recorded = dir.file("arguments");
    const std::string inherited = dir.file("inherited");
    WriteWholeFile(bin + "/fakeviewer", "#!/bin/sh\n"
                                        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                            recorded +
                                            "'\n"
                                            "if [ -e /proc/$$/fd/" +
                                            std::to_string(kCarelessDescriptor) + " ]; then touch '" +
                                            inherited +
                                            "'; fi\n"
                                            "exit " +
                                            std::to_string(c.exitCode) + "\n");
    ::chmod((bin + "/fakeviewer").c_str(), 0755);
    WriteWholeFile(dir.file("data/applications/tolvfake.desktop"),
                   std::string("[Desktop Entry]\nType=Application\nName=Fake viewer\nExec=") + c.execLine +
                       "\nMimeType=text/plain;\n");
    WriteWholeFile(dir.file("config/mimeapps.list"), "[Default Applications]\ntext/plain=tolvfake.desktop\n");

    // A file that would leave a marker if it were ever started itself.
    const std::string target = dir.file(c.fileName);
    const std::string marker = dir.file("was-run");
    WriteWholeFile(target, "#!/bin/sh\ntouch '" + marker + "'\n");
    ::chmod(target.c_str(), 0755);

    ScopedEnv dataHome("XDG_DATA_HOME", dir.file("data"));
    ScopedEnv configHome("XDG_CONFIG_HOME", dir.file("config"));
    ScopedEnv dataDirs("XDG_DATA_DIRS", dir.file("share"));
    ScopedEnv configDirs("XDG_CONFIG_DIRS", dir.file("etc"));
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "");
    ScopedEnv path("PATH", bin + ":/usr/bin:/bin");

    // A descriptor the caller holds without close-on-exec, as a library may
    // leave one: the application must not get it.
    int careless[2];
    if (::pipe(careless) != 0 || ::dup2(careless[0], kCarelessDescriptor) != kCarelessDescriptor)
        return "no descriptor to hold";

    const bool result = ExecuteFile(Utf8ToWide(target), true);

    std::string problems;
    if (result != c.expectedResult)
        problems += std::string("result ") + (result ? "true" : "false") + "; ";
    if (fs::exists(marker))
        problems += "the file itself was started; ";
    if (fs::exists(inherited))
        problems += "the application got the caller's descriptor; ";
    Args expected = c.expectedArguments;
    for (std::string& word : expected)
        boost::replace_all(word, "{path}", target);
    const std::string expectedText = expected.empty() ? "" : boost::algorithm::join(expected, "\n") + "\n";
    const std::string seen = ReadWholeFile(recorded);
    if (seen != expectedText)
        problems += "arguments [" + seen + "] instead of [" + expectedText + "]";
    return problems;
}

const DesktopCase DESKTOP_CASES[] = {
    {"field code dropped", "fakeviewer %U", "doc.txt", 0, true, {"{path}"}},
    {"option kept", "fakeviewer --new-window %f", "doc.txt", 0, true, {"--new-window", "{path}"}},
    {"file name", "fakeviewer %s", "doc.txt", 0, true, {"doc.txt", "{path}"}},
    {"mime type", "fakeviewer %t", "doc.txt", 0, true, {"text/plain", "{path}"}},
    {"quotes removed", "fakeviewer 'x' %U", "doc.txt", 0, true, {"x", "{path}"}},
    {"shell characters in the name",
     "fakeviewer %s",
     "a;touch b;$(id).txt",
     0,
     true,
     {"a;touch b;$(id).txt", "{path}"}},
    {"non-zero exit", "fakeviewer %U", "doc.txt", 3, false, {"{path}"}},
    {"program not on PATH", "tolv-no-such-viewer %U", "doc.txt", 0, false, {}},
    {"no default application", "fakeviewer %U", "payload.png", 0, false, {}},
};

} // namespace

TEST(ExecuteFileTest, StartsTheDefaultApplicationOnly)
{
    // GIO reads the desktop's folders once per process, so each case runs in
    // a freshly started copy of this test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const DesktopCase& c : DESKTOP_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const std::string problems = RunWithFakeDesktop(c);
                std::fprintf(stderr, "%s\n", problems.c_str());
                std::_Exit(problems.empty() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}
