#pragma once

// Unpacking of a downloaded ZIP archive into a folder, for the download jobs
// of both programs: every entry lands inside the folder or is skipped (an
// absolute name, a name that climbs out, a link or a folder in its place),
// the first failure of the archive ends the unpacking and keeps what came
// before it, and the archive itself stays.

#include <string>

void Decompress(const std::wstring& archivePath, const std::wstring& destinationFolder);
