// What the real tray program leaves behind as the agent starts it on a
// desktop (Xvfb with a window manager): its standard-error file holds no
// warning of the desktop toolkit, as a start that went well has nothing to
// warn about.
#include "tests/agent/support/PageSocket.h"
#include "tests/agent/support/TrayProgramAgent.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <string>

namespace tolv::test {
namespace {

TEST_F(TrayProgramAgentTest, TheTrayStartsWithoutAToolkitWarning)
{
    ASSERT_EQ(agent.Start(), "");
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    // The tray the agent started for itself answers once it has started.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return page.Ask(R"({"uuid":"v","action":"trayVersion"})").find(R"("success":true)") !=
                   std::string::npos;
        },
        std::chrono::minutes(1)))
        << agent.ErrorLog();
    const std::string errors = ReadWholeFile(agent.folder().file("agent/tolvtray.stderr"));
    for (const char* warning : {"Gtk-CRITICAL", "Gtk-WARNING", "GLib-GObject-CRITICAL", "GLib-CRITICAL"})
        EXPECT_EQ(errors.find(warning), std::string::npos) << errors;
    // The start-up steps are told in the error log, each once.
    const std::string log = agent.ErrorLog();
    for (const char* step : {"tolvtray create parentWindow", "tolvtray finish"}) {
        const std::size_t first = log.find(step);
        EXPECT_NE(first, std::string::npos) << step << "\n" << log;
        EXPECT_EQ(log.find(step, first + 1), std::string::npos) << step << "\n" << log;
    }
}

} // namespace
} // namespace tolv::test
