#pragma once

// A log folder held open by its descriptor: the process's own private folder
// of a name beneath a parent folder (OpenOwnPrivateFolder: what stands there
// and is not the process's own is left alone and a folder beside it is
// used). Every log file opens beneath it, no link followed, and is used only
// when it is a regular file of the process's own with no other name.

#include "common/file/FolderHandle.h"
#include "common/file/TolvaneFile.h"

#include <memory>
#include <string>
#include <sys/types.h>

class CLogFolder {
public:
    // The folder of the name beneath the folder at the path (links on the way
    // to it followed, as for any configured path; its missing folders made
    // private); empty when none can be had.
    static std::shared_ptr<const CLogFolder> Beneath(const std::string& rootPath, const std::string& name);
    // The folder of the name beneath another log folder.
    static std::shared_ptr<const CLogFolder> Beneath(const std::shared_ptr<const CLogFolder>& parent,
                                                     const std::string& name);

    CLogFolder(std::shared_ptr<const CFolderHandle> parent, std::string named, CFolderHandle folder);
    CLogFolder(const CLogFolder&) = delete;
    CLogFolder& operator=(const CLogFolder&) = delete;

    // The folder used (UTF-8).
    const std::string& Path() const { return m_folder.Path(); }
    // The path of the folder that was named (when another stood there, not
    // the one used).
    const std::string& NamedPath() const { return m_namedPath; }
    // Whether the parent's entry is still this folder: not removed or
    // replaced since it was opened.
    bool InPlace() const;
    // The file of that name beneath the folder, opened to append and made
    // private when missing; closed (false) when it cannot be opened or is
    // not a regular file of the process's own alone.
    bool OpenToAppend(const std::string& name, CTolvaneFile& file) const;

private:
    std::shared_ptr<const CFolderHandle> m_parent;
    std::string m_namedPath;
    std::string m_usedName;
    CFolderHandle m_folder;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// The same open of a file beneath any folder.
bool OpenOwnFileToAppend(const CFolderHandle& folder, const std::string& name, CTolvaneFile& file);
