#pragma once

// The local paths of dropped "text/uri-list" data.

#include <string>
#include <vector>

// Lines end in CRLF or LF (the last may have no end); "#" lines and empty
// lines are skipped; each line must be a "file:" URI of this machine
// ("file:///p" or "file://localhost/p"); escapes are decoded. Lines that are
// no local file URI are left out (logged). Paths are UTF-8.
std::vector<std::string> ParseDroppedUriList(const std::string& data);
