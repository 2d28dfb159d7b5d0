#pragma once

// Opens a folder or a URL with the desktop's opener program, without a
// shell: the path is one argument. A start that fails (no such program, a
// failed exec) is reported; every child is reaped.

#include <string>

// The opener program; "/usr/bin/xdg-open" unless tests change it.
void SetDesktopOpenerProgram(const std::string& program);
std::string GetDesktopOpenerProgram();

// Starts the opener on the argument, with only the standard streams of the
// tray's descriptors, and returns at once; false when it could not be
// started.
bool StartDesktopOpener(const std::string& argument);

// A URL beginning with "http://" or "https://" is handed to the opener;
// anything else is ignored (false).
bool OpenURL(const std::wstring& url);
