#pragma once

// Shared by the folder-watch tests: waiting for what the watch threads do
// (bounded against a hang only, never a timing check) and making files.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include "tests/support/TempDir.h"

namespace tolv::test {

// True once the condition holds; false after the bound.
inline bool WaitUntil(const std::function<bool()>& condition, int seconds = 15)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

inline void MakeFile(const std::string& path, const std::string& content = "x")
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    WriteWholeFile(path, content);
}

} // namespace tolv::test
