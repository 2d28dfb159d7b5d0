// Test entry point shared by every test executable. Each test process gets a
// configuration folder and a temporary folder of its own (the daily logs live
// under the temporary folder), so that no test touches the installed ones and
// tests running in parallel never read each other's log lines. A neighbour
// that a test left out fails that test, and so does an owner that goes while
// its thread still runs.
#include "tests/support/MissingInstall.h"
#include "tests/support/TempDir.h"

#include "common/thread/UnjoinedThread.h"
#include "common/util/InstallSlot.h"

#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

void FailOnUnjoinedThread(const std::string& owner)
{
    ADD_FAILURE() << owner << " went while its thread was still running: its owner must join it first";
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleTest(&argc, argv);
    SetMissingInstallReport(tolv::test::FailOnMissingInstall);
    SetUnjoinedThreadReport(FailOnUnjoinedThread);
    std::unique_ptr<tolv::test::TempDir> tempFolder;
    if (std::getenv("TOLV_TEST_OWN_TMPDIR") == nullptr) {
        tempFolder = std::make_unique<tolv::test::TempDir>();
        ::setenv("TMPDIR", tempFolder->path().c_str(), 1);
        // Child processes (test servers, owner programs) share this folder.
        ::setenv("TOLV_TEST_OWN_TMPDIR", "1", 1);
    }
    std::unique_ptr<tolv::test::TempDir> configFolder;
    if (std::getenv("TOLVANE_CONFIG_DIR") == nullptr) {
        configFolder = std::make_unique<tolv::test::TempDir>();
        ::setenv("TOLVANE_CONFIG_DIR", configFolder->path().c_str(), 1);
    }
    return RUN_ALL_TESTS();
}
