#pragma once

// A final name that a download of the agent holds while its partial file
// fills: the engine takes the name with an empty file (made, with that
// file's device and inode) or finds a file there already (not made). The
// record outlives the agent, so that the start after a death can tell the
// empty file it made from the user's own.

#include <cstdint>
#include <string>

struct HeldFinalName {
    std::wstring partialPath;
    std::wstring finalPath;
    std::wstring downloadPath; // the folder both lie below
    std::string transferId;
    std::int64_t fileUser = -1; // the uid the download acts for; -1: the process's own
    bool made = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
