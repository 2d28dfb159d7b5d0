/*
 * Keeps one mutex-guarded map from expected names to report counts. An ExpectMissingInstall enters
 * its name at zero and takes it out at its end; in between, a report of that name raises the
 * count, while a report of a name not in the map fails the test.
 */
#include "tests/support/MissingInstall.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace tolv::test {
namespace {

std::mutex g_expectedMutex;
// Expected names and their reports so far.
std::map<std::string, int> g_expected;

} // namespace

void FailOnMissingInstall(const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(g_expectedMutex);
        const auto found = g_expected.find(name);
        if (found != g_expected.end()) {
            ++found->second;
            return;
        }
    }
    ADD_FAILURE() << name << " is not installed: the test must install it (or expect its absence)";
}

ExpectMissingInstall::ExpectMissingInstall(std::string name) : m_name(std::move(name))
{
    std::lock_guard<std::mutex> lock(g_expectedMutex);
    g_expected[m_name] = 0;
}

ExpectMissingInstall::~ExpectMissingInstall()
{
    // The count is copied out and the entry erased under one lock; the check then runs with the
    // lock released.
    int reports = 0;
    {
        std::lock_guard<std::mutex> lock(g_expectedMutex);
        reports = g_expected[m_name];
        g_expected.erase(m_name);
    }
    EXPECT_GT(reports, 0) << m_name << " was expected to be missing, and nothing read it";
}

int ExpectMissingInstall::Count() const
{
    std::lock_guard<std::mutex> lock(g_expectedMutex);
    const auto found = g_expected.find(m_name);
    // Looked up with find, since operator[] would add the name and so make it expected.
    return found == g_expected.end() ? 0 : found->second;
}

} // namespace tolv::test
