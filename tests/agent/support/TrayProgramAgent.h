#pragma once

// The agent program with the real tray program in its agent folder, which
// it launches on a desktop of the test's own (Xvfb with a window manager),
// the tray's single-instance lock and files in the test's own folders
// (HOME, TMPDIR), and the test transfer server. A fixture's name starts
// with "TrayProgram", so that it holds the tray programs' test lock.

#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/MissingTool.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace tolv::test {

// The question's window, about a finished file or an unfinished download.
inline const char* const kQuestionTitle = "^(File already exists|Download not finished)$";

// A size as the question shows it: bytes below 1 KB, else two decimals of
// its unit, cut, not rounded (for sizes below 1 TiB).
inline std::string QuestionSizeText(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    const char* const units[] = {"KB", "MB", "GB"};
    int unit = 0;
    std::uint64_t divisor = 1024;
    while (unit < 2 && bytes >= divisor * 1024) {
        divisor *= 1024;
        ++unit;
    }
    const std::uint64_t hundredths = bytes * 100 / divisor;
    char text[48];
    std::snprintf(text, sizeof text, "%llu.%02llu%s", static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100), units[unit]);
    return text;
}

// A question the tray asked, as it noted it in the error log: the file,
// the sentence that names what is in the way, its size line and the new
// file's size sentence.
struct AskedQuestion {
    std::string path;
    std::string sentence;
    std::string sizeLine;
    std::string newSize;
};

inline std::vector<AskedQuestion> QuestionsAsked(const std::string& errorLog)
{
    static const std::regex line(
        "ask-resume question\t([^\t\r\n]*)\t([^\t\r\n]*)\t([^\t\r\n]*)\t([^\t\r\n]*)");
    std::vector<AskedQuestion> asked;
    for (std::sregex_iterator it(errorLog.begin(), errorLog.end(), line), end; it != end; ++it)
        asked.push_back({(*it)[1].str(), (*it)[2].str(), (*it)[3].str(), (*it)[4].str()});
    return asked;
}

class TrayProgramAgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = TestDesktop::MissingTool();
        if (!missing.empty())
            TOLV_MISSING_TOOL("no " << missing);
        ASSERT_TRUE(server.started());
        const std::string failure = desktop.Start();
        ASSERT_TRUE(failure.empty()) << failure;
        const char* binaryDir = std::getenv("TOLV_BINARY_DIR");
        ASSERT_NE(binaryDir, nullptr);
        namespace fs = boost::filesystem;
        fs::create_directories(agent.folder().file("agent"));
        fs::copy_file(std::string(binaryDir) + "/bin/tolvtray.bin",
                      agent.folder().file("agent/tolvtray.bin"));
        fs::permissions(agent.folder().file("agent/tolvtray.bin"), fs::perms(0755));
        WriteWholeFile(agent.folder().file("agent/tolvtray.pem"),
                       ReadWholeFile(ca.certFile) + ReadWholeFile(ca.keyFile));
    }

    // Made before TMPDIR changes, so it outlives this test's folders.
    const TestCertificateAuthority& ca = TestCa();
    TransferTestServer server;
    TestDesktop desktop;
    TempDir local;
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path()};
    ScopedEnv tmpEnv{"TMPDIR", home.path()};
    AgentProgram agent;
};

} // namespace tolv::test
