#pragma once

// The process's own files (its stores, logs and spools) and the folders that
// hold them are its user's alone: they carry every transfer's names, URLs
// and keys. Made with these modes; what an earlier run left wider is
// tightened by MakePrivate.

#include "common/file/FolderHandle.h"

#include <string>
#include <sys/types.h>

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// Every missing folder of the path, made with the private mode and the
// process's own identity (also on a thread that acts for a user); folders
// already there stay as they are. True when the path is a folder afterwards.
bool MakePrivateFolders(const std::string& path);

// The file or folder at the path and, for a folder, everything beneath it:
// folders lose every right of others (at most 0700), regular files too (at
// most 0600). Links are neither followed nor changed, other entries are
// left alone, and what cannot be reached is passed over.
void MakePrivate(const std::string& path);

// The folder of that name beneath the parent as the process's own private
// folder, whatever stood there before: made (private) when missing, and an
// own folder that an earlier run left open to others is tightened. An entry
// that is not the process's user's own (a folder or file of another user,
// or a link, which is never followed) is left alone, and a private folder
// beside it is used instead: "<name>-<user id>", or, where that name is not
// the process's own either, "<name>-<user id>-" and six random characters.
// Path() of the handle names the folder used. Closed, with errno, when none
// can be had (the parent may not be written, a file of the process's own
// stands in the way).
CFolderHandle OpenOwnPrivateFolder(const CFolderHandle& parent, const std::string& name);
