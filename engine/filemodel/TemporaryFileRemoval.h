#pragma once

#include <string>

// Removes whatever exists at path (UTF-8 of the wide path). Any file-system
// error is swallowed: a temporary file left behind is harmless.
void RemoveTemporaryFile(const std::wstring& path);
