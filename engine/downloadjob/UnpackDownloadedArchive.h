#pragma once

// The unpacking of a finished download that the page asked to have unpacked
// (its compress flag), for the page download jobs of both programs: the
// archive is unpacked into the file's download folder. An unpacking that
// left an entry out is no success: the file's outcome becomes a file-access
// error (status by what failed, see Decompress.h) in place of complete, and
// the download engine, seeing the file taken back from complete, ends the
// job in error.

#include "common/system/LocalUser.h"

#include <memory>
#include <optional>

class CDownloadFileInfo;

// False when the file failed so. Unpacked with the rights of the local user
// the download is for (the process's own without one).
bool UnpackDownloadedArchive(const std::shared_ptr<CDownloadFileInfo>& file,
                             const std::optional<LocalUser>& user = std::nullopt);
