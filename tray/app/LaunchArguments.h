#pragma once

// The tray's launch arguments, as the agent passes them: the last eight
// entries of an argument vector of eight or nine entries.

#include <string>
#include <vector>

struct TrayLaunchValues {
    std::wstring agentFolder;
    std::wstring databaseFolder;
    int httpPort = 0;
    int httpsPort = 0; // 0: the agent has no HTTPS listener
    std::wstring userName;
    bool showIcon = false;
    bool showMenu = false;
};

// False, with values untouched, for any other entry count. Port texts that
// are no number read as 0; the switches are on only for exactly "true".
bool ParseTrayLaunchArguments(const std::vector<std::wstring>& arguments, TrayLaunchValues& values);

// The leading decimal number of the text (after blanks, with a sign), 0 when
// there is none; clamped to int.
int LaunchPortNumber(const std::wstring& text);
