#pragma once

// A desktop of a test's own: a private X display (Xvfb) with a window manager
// whose taskbar holds a notification area, as on a desktop, and the steps
// with which tests find, drive and look at its windows (xdotool, xwininfo,
// ImageMagick's import).

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace tolv::test {

class TestDesktop {
public:
    TestDesktop();
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    // The first program the desktop needs that is not installed; empty when
    // all are.
    static std::string MissingTool();
    // Starts the display and its window manager and points DISPLAY at the
    // display while the object lives; the reason it failed, or empty.
    std::string Start();
    // ":N", once started.
    const std::string& display() const { return display_; }

private:
    // Holds a display number of the tests' own range for the life of its X
    // server (the lock goes after the server has ended and cleaned up).
    class DisplayNumber;
    std::unique_ptr<DisplayNumber> number_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ScopedEnv> displayEnv_;
    std::unique_ptr<ChildProcess> icewm_;
    std::string display_;
};

// Everything the program prints, up to its end.
std::string OutputOf(const std::string& program, const std::vector<std::string>& arguments);

// The id of the first shown window with that title (a regular expression),
// found by xdotool within a bound; empty when none shows.
std::string FindWindow(const std::string& title);

// Gives the window the focus and types the key as the keyboard would.
bool PressKey(const std::string& window, const std::string& key);

bool RunXdotool(const std::vector<std::string>& arguments);

// Left, top, width and height of a window, from xdotool.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
Geometry GeometryOf(const std::string& window);

// The colour of one screen pixel as "#RRGGBB".
std::string PixelAt(int x, int y);

// The display's window tree as xwininfo prints it.
std::string WindowTree();
bool HasWindowNamed(const std::string& name);
// Whether the window (an id) is mapped and shown.
bool IsWindowShown(const std::string& window);

// The whole screen as <build>/Testing/screenshots/<name>.png, for a person
// to look at after the run.
void SaveScreenshot(const std::string& name);

} // namespace tolv::test
