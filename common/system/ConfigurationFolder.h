#pragma once

#include <string>

// The agent's configuration folder. It is fixed for an installed system; the
// environment variable TOLVANE_CONFIG_DIR replaces it so that tests and local
// runs never touch the real one.
inline constexpr const char* TOLVANE_CONFIG_DIR_ENV = "TOLVANE_CONFIG_DIR";
inline constexpr const wchar_t* DEFAULT_CONFIGURATION_FOLDER = L"/opt/tolvane-nv";

std::wstring GetConfigurationFolder();
