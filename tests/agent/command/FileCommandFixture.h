#pragma once

// Fixture trees for the file commands: a temporary folder "@" that nobody
// may enter, parameter objects written with "@" for it, and a way to run a
// check as the unprivileged user "nobody".

#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "tests/support/ProcessRights.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolv::test {

class FileCommandFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        d = tree.path();
        ::chmod(d.c_str(), 0755); // reachable for "nobody", like the folders
        // above it: the test process's own temporary folder may be closed.
        for (boost::filesystem::path above = boost::filesystem::path(d).parent_path();
             above.has_relative_path(); above = above.parent_path()) {
            struct stat info {};
            if (::stat(above.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0)
                ::chmod(above.c_str(), (info.st_mode & 07777) | S_IXGRP | S_IXOTH);
        }
    }

    // The parameter object of the JSON text, "@" standing for the fixture.
    WDocument Param(const std::string& json) const
    {
        WDocument document;
        EXPECT_TRUE(ParseJson(document, Utf8ToWide(std::regex_replace(json, std::regex("@"), d))));
        return document;
    }

    // The text with the fixture's path written as "@".
    std::string Short(const std::wstring& text) const
    {
        std::string utf8 = WideToUtf8(text);
        for (std::string::size_type at; (at = utf8.find(d)) != std::string::npos;)
            utf8.replace(at, d.size(), "@");
        return utf8;
    }

    TempDir tree;
    std::string d;
};

// Whether the checks as "nobody" may run: only root becomes that user.
// Without root the test is skipped, saying so, and its other checks run.
inline bool MayBecomeNobody()
{
    return RunningAsRoot("its checks as \"nobody\" run as that user");
}

// Runs the function in a child process as "nobody" (uid and gid 65534) and
// returns what it returned; "child failed" when the child did not finish.
inline std::string AsNobody(const std::function<std::string()>& run)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string result = "cannot become nobody";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
            ::setresuid(65534, 65534, 65534) == 0)
            result = run();
        for (std::size_t done = 0; done < result.size();) {
            const ssize_t put = ::write(channel[1], result.data() + done, result.size() - done);
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? result : "child failed";
}

} // namespace tolv::test
