#pragma once

// Unpacking of a downloaded ZIP archive into a folder, for the download jobs
// of both programs: every entry lands inside the folder or is left out (an
// absolute name, a name that climbs out, a link or a folder in its place).
// An entry that cannot be made is logged with its name and the reason and
// the unpacking goes on with the next one; an archive that cannot be read
// ends it, keeping what came before. The archive itself stays. Entries are
// made beneath the folder's own descriptor, never through a link, with the
// rights of the local user the download is for (the process's own without
// one).

#include "common/system/LocalUser.h"

#include <cstdint>
#include <optional>
#include <string>

// The first failure of an unpacking, as its file-access status.
enum class UnpackFailure : std::int32_t {
    None = 0,
    FileNotMade = 20001,        // an entry's file could not be created (or was refused)
    FolderNotMade = 20002,      // a folder could not be created (or was refused)
    ArchiveUnreadable = 20003,  // the archive, or an entry's data, could not be read
    WriteFailed = 20004,        // an entry's bytes could not be written
};

UnpackFailure Decompress(const std::wstring& archivePath, const std::wstring& destinationFolder,
                         const std::optional<LocalUser>& user = std::nullopt);
