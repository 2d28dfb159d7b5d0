#pragma once

// A desktop made up in a temporary folder for tests of what the programs
// open: its only application, the default for text files, is a viewer
// script that records its arguments; a folder opener script records the
// folders it is asked to show. Nothing of the machine's own desktop is seen.
//
// GIO reads the desktop's folders once per process: build this before the
// first lookup of the process (a freshly started test child).
//
// The viewer, for a file whose name holds
//   "fail": exits with 3 (a failed run);
//   "wait": waits while the hold file exists (removed with the folder), at
//           most ten minutes, then exits 0;
// anything else: exits 0 at once.

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tolv::test {

class RecordingDesktop {
public:
    RecordingDesktop()
    {
        namespace fs = boost::filesystem;
        fs::create_directories(dir_.file("bin"));
        fs::create_directories(dir_.file("data/applications"));
        fs::create_directories(dir_.file("config"));
        fs::create_directories(dir_.file("share"));
        fs::create_directories(dir_.file("etc"));
        linked_ = ::symlink("/usr/share/mime", dir_.file("share/mime").c_str()) == 0;
        WriteWholeFile(hold(), "");
        Script("bin/tolvviewer", "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                     viewed() +
                                     "'\n"
                                     "case \"${1##*/}\" in *wait*)\n"
                                     "  i=0\n"
                                     "  while [ -e '" +
                                     hold() +
                                     "' ] && [ $i -lt 6000 ]; do sleep 0.1; i=$((i+1)); done;;\n"
                                     "esac\n"
                                     "case \"${1##*/}\" in *fail*) exit 3;; esac\n"
                                     "exit 0\n");
        Script("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened() + "'\n");
        WriteWholeFile(
            dir_.file("data/applications/tolvviewer.desktop"),
            "[Desktop Entry]\nType=Application\nName=Viewer\nExec=tolvviewer %f\nMimeType=text/plain;\n");
        WriteWholeFile(dir_.file("config/mimeapps.list"),
                       "[Default Applications]\ntext/plain=tolvviewer.desktop\n");
    }

    // False when the MIME database could not be linked in.
    bool ready() const { return linked_; }
    // The folder opener program to install.
    std::string opener() const { return dir_.file("opener.sh"); }
    // One line per argument the viewer was started with.
    std::string viewed() const { return dir_.file("viewed"); }
    // One line per folder the opener was asked to show.
    std::string opened() const { return dir_.file("opened"); }
    std::string hold() const { return dir_.file("hold"); }

    static std::vector<std::string> SortedLines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // The sorted lines of a record once it holds at least the count (the
    // scripts run as processes of their own, so in any order), or what it
    // holds after a minute.
    static std::vector<std::string> WaitForLines(const std::string& record, std::size_t count)
    {
        std::vector<std::string> lines;
        WaitUntil([&] { return (lines = SortedLines(ReadWholeFile(record))).size() >= count; });
        return lines;
    }

private:
    void Script(const std::string& name, const std::string& text)
    {
        WriteWholeFile(dir_.file(name), text);
        ::chmod(dir_.file(name).c_str(), 0755);
    }

    TempDir dir_;
    bool linked_ = false;
    ScopedEnv dataHome_{"XDG_DATA_HOME", dir_.file("data")};
    ScopedEnv configHome_{"XDG_CONFIG_HOME", dir_.file("config")};
    ScopedEnv dataDirs_{"XDG_DATA_DIRS", dir_.file("share")};
    ScopedEnv configDirs_{"XDG_CONFIG_DIRS", dir_.file("etc")};
    ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", ""};
    ScopedEnv path_{"PATH", dir_.file("bin") + ":/usr/bin:/bin"};
};

} // namespace tolv::test
