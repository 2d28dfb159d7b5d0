#pragma once

// What a test may need that not every user's process has: root's rights
// (to become another local user, give a file to one, mount, make another
// machine) and many descriptors. A test that cannot have them is skipped
// and says why, instead of failing; as root it runs whole.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <string>

namespace tolv::test {

// True when the process runs as root. Otherwise the running test is marked
// skipped with "needs root: " and the reason, and the caller leaves out
// what needs root: its other checks still run, and a failure among them
// still fails the test.
inline bool RunningAsRoot(const std::string& why)
{
    if (::geteuid() == 0)
        return true;
    if (!::testing::Test::IsSkipped())
        [&why] { GTEST_SKIP() << "needs root: " << why; }();
    return false;
}

// Raises the process's soft descriptor limit to its hard limit, which root
// first raises to `needed` when it is lower, so that the programs the test
// starts inherit it too. Empty when the limit now holds `needed`, else why
// not.
inline std::string RaiseDescriptorLimit(rlim_t needed)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return "the descriptor limit cannot be read";
    if (limit.rlim_max < needed && ::geteuid() == 0)
        limit.rlim_max = needed;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= needed)
        return std::string();
    return "needs a descriptor limit of " + std::to_string(needed) + ", and the hard limit is " +
           std::to_string(limit.rlim_max) + " (ulimit -Hn)";
}

} // namespace tolv::test

// Ends the test (or its SetUp) as skipped, saying why, when the process
// cannot hold `count` descriptors; else its limit is raised for the test
// and the programs it starts.
#define TOLV_NEEDS_DESCRIPTORS(count)                                                                        \
    do {                                                                                                     \
        const std::string tolvShortfall = ::tolv::test::RaiseDescriptorLimit(count);                         \
        if (!tolvShortfall.empty())                                                                          \
            GTEST_SKIP() << tolvShortfall;                                                                   \
    } while (false)
