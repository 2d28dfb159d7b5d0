#pragma once

// The download folder of one transfer, held open by its descriptor: every
// file and folder a download makes, opens, renames or removes below it is
// reached beneath that descriptor, never through a link planted on the way,
// and with the rights of the local user the transfer is for (the settings'
// file user; the process's own rights without one). Paths are the engine's
// full paths; one that does not lie strictly below the folder is refused.

#include "common/file/FolderHandle.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/LocalUser.h"

#include <optional>
#include <string>

class CDownloadFolder {
public:
    // The folder at downloadPath; with make, the folder and its missing
    // parents are made first (as its user).
    CDownloadFolder(const std::wstring& downloadPath, const std::optional<LocalUser>& user, bool make);
    // The same for a transfer's settings: their file user, and below the
    // folder the request named (GetNamedDownloadFolder) every step of the
    // download path made and opened beneath it, so that no link planted in
    // the named folder leads the download elsewhere.
    CDownloadFolder(const std::wstring& downloadPath, const CPropertyDataBase& settings, bool make);

    bool IsOpen() const { return m_folder.IsOpen(); }
    const CFolderHandle& Handle() const { return m_folder; }
    // The name of path below the folder; false (EXDEV) when it is not below,
    // or with the reason the folder could not be opened or made.
    bool NameOf(const std::wstring& path, std::string& name) const;

    // The folder holding path, made with its missing parents; the download
    // folder itself (path directly in it) needs nothing.
    bool MakeParentFolder(const std::wstring& path) const;
    bool MakeFolder(const std::wstring& path) const;
    bool OpenFile(const std::wstring& path, int flags, CTolvaneFile& file) const;
    bool Rename(const std::wstring& from, const std::wstring& to) const;
    // Puts the file at from under the name to. A file (or link) holding that
    // name, such as the placeholder that reserved it, is swapped out and
    // removed rather than renamed over: replacing a file by rename makes ext4
    // write back the new file's data that still waits for blocks inside the
    // call. A file whose blocks were all allocated before it was written
    // (allocated) has no such data and is renamed over the name in one step,
    // as is any file without a file to swap with (or on a filesystem that
    // cannot swap).
    bool PutInPlace(const std::wstring& from, const std::wstring& to, bool allocated) const;
    bool Remove(const std::wstring& path) const;
    // The open file under a new name, which must be free (EEXIST otherwise).
    bool Link(const CTolvaneFile& file, const std::wstring& path) const;
    // Whether an entry of any kind (a link too) has the name; false with
    // errno when that cannot be told.
    bool Exists(const std::wstring& path) const;

private:
    CFolderHandle m_folder;
    int m_openError = 0; // errno of the failed open or make
};
