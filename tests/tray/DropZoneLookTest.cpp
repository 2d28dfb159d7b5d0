// How the drop zone looks on a desktop whose window manager composites
// nothing (the test desktop's): the tray program shows it over the page's
// drop area, and a user must see a drop area there, not a black box. The
// screenshot is kept for a person to look at.

#include "tests/support/WaitUntil.h"
#include "tests/tray/TrayDesktopFixture.h"

#include <sstream>

namespace {

using namespace tolv::test;

// The pixels of a screen area, each as its lightness (0..255, the mean of
// its channels), read from ImageMagick's text form of the root window.
std::vector<int> LightnessOf(const Geometry& area)
{
    std::vector<int> pixels;
    std::istringstream lines(
        OutputOf("/usr/bin/import", {"-window", "root", "-crop",
                                     std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                                         std::to_string(area.x) + "+" + std::to_string(area.y),
                                     "-depth", "8", "txt:-"}));
    for (std::string line; std::getline(lines, line);) {
        // "x,y: (r,g,b)  #RRGGBB  ..."
        const std::size_t hash = line.find("  #");
        if (line.empty() || line[0] == '#' || hash == std::string::npos || line.size() < hash + 9)
            continue;
        int sum = 0;
        for (int channel = 0; channel < 3; ++channel)
            sum += std::stoi(line.substr(hash + 3 + 2 * channel, 2), nullptr, 16);
        pixels.push_back(sum / 3);
    }
    return pixels;
}

TEST_F(TrayOnDesktopTest, TheDropZoneIsALightLabelledAreaWithoutACompositor)
{
    auto tray = StartTray(LaunchFields());
    const int port = AnnouncedPort();
    ASSERT_GT(port, 0);
    TlsWebsocketClient client;
    ASSERT_TRUE(client.Connect(port));
    const Geometry zone{200, 150, 360, 120};
    ASSERT_TRUE(client.Send(R"({"uuid":"zone","action":"showDropZone","dropId":"area","x":)" +
                            std::to_string(zone.x) + R"(,"y":)" + std::to_string(zone.y) + R"(,"width":)" +
                            std::to_string(zone.width) + R"(,"height":)" + std::to_string(zone.height) +
                            "}"));
    EXPECT_EQ(client.Read().data, "");
    const std::string window = FindWindow("^tolvtray drop zone$");
    ASSERT_FALSE(window.empty()) << "no drop zone shown";
    const Geometry at = GeometryOf(window);
    ASSERT_EQ(at.width, zone.width);
    ASSERT_EQ(at.height, zone.height);

    // Drawn once it is mapped: looked at until it is, within a bound.
    std::vector<int> pixels;
    std::size_t light = 0;
    std::size_t dark = 0;
    WaitUntil(
        [&] {
            pixels = LightnessOf(at);
            light = dark = 0;
            for (int lightness : pixels) {
                light += lightness >= 0xC0;
                dark += lightness < 0x80;
            }
            return !pixels.empty() && light * 2 >= pixels.size() && dark != 0;
        },
        std::chrono::seconds(20));
    SaveScreenshot("drop-zone-without-compositor");
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(zone.width * zone.height));
    // Mostly light, as a drop area on a page ...
    EXPECT_GE(light * 10, pixels.size() * 7) << light << " light of " << pixels.size();
    // ... with its label and border drawn in a dark colour, yet mostly not.
    EXPECT_GT(dark, 0u);
    EXPECT_LT(dark * 5, pixels.size()) << dark << " dark of " << pixels.size();

    ASSERT_TRUE(client.Send(R"({"uuid":"zone","action":"hideDropZone"})"));
    EXPECT_EQ(client.Read().data, "true");
    ASSERT_TRUE(client.Send(R"({"uuid":"end","action":"terminate"})"));
    int status = 0;
    ASSERT_TRUE(tray->WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
