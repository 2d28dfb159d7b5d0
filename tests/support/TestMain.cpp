// Test entry point shared by every test executable. Each test process gets a
// configuration folder of its own, so that no test touches the installed one
// and tests can run in parallel.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <clocale>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<tolv::test::TempDir> configFolder;
    if (std::getenv("TOLVANE_CONFIG_DIR") == nullptr) {
        configFolder = std::make_unique<tolv::test::TempDir>();
        ::setenv("TOLVANE_CONFIG_DIR", configFolder->path().c_str(), 1);
    }
    return RUN_ALL_TESTS();
}
