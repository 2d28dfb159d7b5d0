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

#include "common/constants/ErrorCodes.h"
#include "common/system/LocalUser.h"

#include <cstdint>
#include <optional>
#include <string>

// The first failure of an unpacking, as its file-access status.
enum class UnpackFailure : std::int32_t {
    None = 0,
    FileNotMade = StatusCode(FileAccessCode::Open), // an entry's file could not be created (or was refused)
    FolderNotMade = StatusCode(FileAccessCode::MakeFolder), // a folder could not be created (or was refused)
    ArchiveUnreadable =
        StatusCode(FileAccessCode::Read),            // the archive, or an entry's data, could not be read
    WriteFailed = StatusCode(FileAccessCode::Write), // an entry's bytes could not be written
};

UnpackFailure Decompress(const std::wstring& archivePath, const std::wstring& destinationFolder,
                         const std::optional<LocalUser>& user = std::nullopt);
