#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace tolv::test {

// Under CI=true every tool the tests use (a display, Xvfb, Chromium,
// xdotool, tinyproxy) must be there: a run that lacks one fails instead of
// passing with tests left out. Elsewhere such a test is skipped.
inline bool MissingToolFails()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

} // namespace tolv::test

// Ends the test (or its SetUp) for lack of a tool: skipped, or failed under
// CI=true. `message` may stream: TOLV_MISSING_TOOL("no " << name).
#define TOLV_MISSING_TOOL(message)                                                                           \
    do {                                                                                                     \
        if (::tolv::test::MissingToolFails()) {                                                              \
            GTEST_FAIL() << message << " (CI=true: a missing tool fails the test)";                          \
        } else {                                                                                             \
            GTEST_SKIP() << message;                                                                         \
        }                                                                                                    \
    } while (false)
