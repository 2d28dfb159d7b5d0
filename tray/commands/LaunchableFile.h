#pragma once

// Files that would run code when "opened": programs (ELF or "#!" by their
// first bytes, or any execute bit), desktop entries and Java archives.

#include <string>

bool IsLaunchableFile(const std::string& path);
