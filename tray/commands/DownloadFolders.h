#pragma once

// The download folders the tray names to the agent.

#include <string>

// The desktop user's Downloads folder (the desktop's user-dirs setting, else
// "Downloads" in the home folder).
std::wstring UserDownloadFolder();

// The folder remembered in "DownloadPath.dat" of the database folder while it
// exists, else the user's Downloads folder.
std::wstring LastDownloadFolder(const std::wstring& databaseFolder);
