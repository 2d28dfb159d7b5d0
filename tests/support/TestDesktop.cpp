#include "tests/support/TestDesktop.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolv::test {

// X servers that pick the lowest free display themselves (-displayfd alone)
// race on a busy machine: one that is ending removes its socket after a new
// one took its number, and the new display then opens to no client. The
// tests' desktops take numbers of a range of their own instead, each locked
// for as long as its server runs, so no two of them ever share a number, and
// servers that pick their own start far below it.
class TestDesktop::DisplayNumber {
public:
    static constexpr int kFirst = 100;
    static constexpr int kCount = 800;

    // The next free number from a start of this process's own; -1 when all
    // are taken.
    explicit DisplayNumber(int attempt)
    {
        const int start = static_cast<int>((::getpid() * 7 + attempt * 13) % kCount);
        for (int i = 0; i < kCount && number_ < 0; ++i) {
            const int candidate = kFirst + (start + i) % kCount;
            // A server of another kind may hold it already.
            if (::access(("/tmp/.X" + std::to_string(candidate) + "-lock").c_str(), F_OK) == 0)
                continue;
            const std::string path = "/tmp/tolv-test-display-" + std::to_string(candidate) + ".lock";
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                fd_ = fd;
                number_ = candidate;
            } else {
                ::close(fd);
            }
        }
    }
    ~DisplayNumber()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DisplayNumber(const DisplayNumber&) = delete;
    DisplayNumber& operator=(const DisplayNumber&) = delete;

    int number() const { return number_; }

private:
    int fd_ = -1;
    int number_ = -1;
};

TestDesktop::TestDesktop() = default;

TestDesktop::~TestDesktop()
{
    icewm_.reset();
    displayEnv_.reset();
    xvfb_.reset();
    number_.reset();
}

std::string TestDesktop::MissingTool()
{
    for (const char* tool :
         {"/usr/bin/Xvfb", "/usr/bin/icewm", "/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/import"})
        if (::access(tool, X_OK) != 0)
            return tool;
    return std::string();
}

namespace {

// Whether an X client opens the display and reads its root window.
bool DisplayAnswers()
{
    ChildProcess probe("/usr/bin/xwininfo", {"-root"});
    int status = 0;
    return probe.WaitForExit(status, 30000) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a child still runs, or how it ended.
std::string Fate(ChildProcess& child)
{
    if (!child.started())
        return "ended";
    int status = 0;
    if (!child.WaitForExit(status, 0))
        return "running";
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

} // namespace

std::string TestDesktop::Start()
{
    // A display number Xvfb printed is not always one a client can open:
    // among X servers starting and ending side by side on a busy machine it
    // was seen to refuse every client from the start. Such a display is
    // given up for a new one before the window manager is started on it.
    std::string reasons;
    for (int attempt = 0; attempt < 3; ++attempt) {
        displayEnv_.reset();
        xvfb_.reset();
        number_ = std::make_unique<DisplayNumber>(attempt);
        if (number_->number() < 0) {
            reasons += "every display number of the tests' range is taken\n";
            continue;
        }
        // No key repeat: on a loaded machine a typed key can stay down long
        // enough to repeat. The server writes the number once it takes
        // clients.
        xvfb_ = std::make_unique<ChildProcess>(
            "/usr/bin/Xvfb", std::vector<std::string>{":" + std::to_string(number_->number()), "-displayfd",
                                                      "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                                      "-ardelay", "60000", "-arinterval", "60000"});
        std::string number;
        if (!xvfb_->ReadLine(number)) {
            reasons += "Xvfb gave no display on :" + std::to_string(number_->number()) + "\n";
            xvfb_.reset();
            continue;
        }
        display_ = ":" + number;
        displayEnv_ = std::make_unique<ScopedEnv>("DISPLAY", display_);
        if (DisplayAnswers())
            break;
        reasons += "the display " + display_ + " Xvfb gave opens to no client\n";
        xvfb_.reset();
    }
    if (!xvfb_)
        return reasons;
    icewm_ = std::make_unique<ChildProcess>("/usr/bin/icewm", std::vector<std::string>{});
    for (int i = 0; i < 200 && !HasWindowNamed("SystemTray"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (HasWindowNamed("SystemTray"))
        return std::string();
    // Once seen under load: the window manager could not open a display
    // that had just answered. Say what became of both programs, so that the
    // next such failure tells why.
    return "the window manager shows no notification area (X server: " + Fate(*xvfb_) +
           "; window manager: " + Fate(*icewm_) + "; the display " +
           (DisplayAnswers() ? "answers" : "does not answer") + " now)";
}

std::string OutputOf(const std::string& program, const std::vector<std::string>& arguments)
{
    ChildProcess child(program, arguments);
    std::string all;
    std::string line;
    while (child.ReadLine(line))
        all += line + "\n";
    int status = 0;
    child.WaitForExit(status);
    return all;
}

// xdotool ends on an X error when a window goes away while it looks at it,
// so a search that ended empty is run again.
std::string FindWindow(const std::string& title)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (std::chrono::steady_clock::now() < deadline) {
        ChildProcess search("/usr/bin/timeout",
                            {"5", "xdotool", "search", "--sync", "--onlyvisible", "--name", title});
        std::string line;
        if (search.ReadLine(line, 6000))
            return line;
    }
    return std::string();
}

bool PressKey(const std::string& window, const std::string& key)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"windowfocus", "--sync", window}, std::vector<std::string>{"key", key}}) {
        ChildProcess step("/usr/bin/xdotool", arguments);
        int status = 0;
        if (!step.WaitForExit(status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return false;
    }
    return true;
}

bool RunXdotool(const std::vector<std::string>& arguments)
{
    ChildProcess step("/usr/bin/xdotool", arguments);
    int status = 0;
    return step.WaitForExit(status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Geometry GeometryOf(const std::string& window)
{
    Geometry geometry;
    std::istringstream lines(OutputOf("/usr/bin/xdotool", {"getwindowgeometry", "--shell", window}));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (name == "X")
            geometry.x = value;
        else if (name == "Y")
            geometry.y = value;
        else if (name == "WIDTH")
            geometry.width = value;
        else if (name == "HEIGHT")
            geometry.height = value;
    }
    return geometry;
}

std::string PixelAt(int x, int y)
{
    const std::string text =
        OutputOf("/usr/bin/import",
                 {"-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "txt:-"});
    // The second line reads "0,0: (r,g,b)  #RRGGBB  ...", or with 16-bit
    // channels "#RRRRGGGGBBBB".
    const std::size_t hash = text.find("  #");
    if (hash == std::string::npos)
        return std::string();
    const std::size_t end = text.find_first_of(" \n", hash + 3);
    const std::string digits =
        text.substr(hash + 3, end == std::string::npos ? std::string::npos : end - hash - 3);
    if (digits.size() == 12)
        return "#" + digits.substr(0, 2) + digits.substr(4, 2) + digits.substr(8, 2);
    return "#" + digits;
}

std::string WindowTree()
{
    return OutputOf("/usr/bin/xwininfo", {"-root", "-tree"});
}

bool HasWindowNamed(const std::string& name)
{
    return WindowTree().find('"' + name + '"') != std::string::npos;
}

bool IsWindowShown(const std::string& window)
{
    return OutputOf("/usr/bin/xwininfo", {"-id", window}).find("IsViewable") != std::string::npos;
}

void SaveScreenshot(const std::string& name)
{
    const char* binary = std::getenv("TOLV_BINARY_DIR");
    const std::string shots = std::string(binary != nullptr ? binary : ".") + "/Testing/screenshots";
    boost::system::error_code error;
    boost::filesystem::create_directories(shots, error);
    OutputOf("/usr/bin/import", {"-window", "root", shots + "/" + name + ".png"});
}

} // namespace tolv::test
