/*
 * Holds log folders open by descriptor, so that files open beneath the folder itself and not
 * through a path that may come to mean another one. Each folder built by Beneath keeps its
 * parent's handle and records its own device and inode, which InPlace later compares with the
 * parent's entry. OpenToAppend hands over to the free function, which opens a file first and then
 * decides whether it may be used.
 */
#include "common/log/LogFolder.h"

#include "common/file/PrivateFiles.h"
#include "common/system/ScopedFileUser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// "x/" and "x" are one folder; the root "/" stays itself.
std::string WithoutFinalSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // Only an empty input is empty here, as the loop stops at one character: "logs//" gives "logs"
    // and "" gives ".".
    return path.empty() ? std::string(".") : path;
}

std::string LastStep(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::shared_ptr<const CLogFolder> CLogFolder::Beneath(const std::string& rootPath, const std::string& name)
{
    CScopedProcessFiles processFiles;
    const std::string root = WithoutFinalSlash(rootPath);
    if (!MakePrivateFolders(root))
        return nullptr;
    auto parent = std::make_shared<const CFolderHandle>(CFolderHandle::Open(root));
    if (!parent->IsOpen())
        return nullptr;
    CFolderHandle folder = OpenOwnPrivateFolder(*parent, name);
    if (!folder.IsOpen())
        return nullptr;
    return std::make_shared<const CLogFolder>(std::move(parent), name, std::move(folder));
}

std::shared_ptr<const CLogFolder> CLogFolder::Beneath(const std::shared_ptr<const CLogFolder>& parent,
                                                      const std::string& name)
{
    if (!parent)
        return nullptr;
    CScopedProcessFiles processFiles;
    // The parent's handle lives as long as the parent does.
    std::shared_ptr<const CFolderHandle> handle(parent, &parent->m_folder);
    CFolderHandle folder = OpenOwnPrivateFolder(*handle, name);
    if (!folder.IsOpen())
        return nullptr;
    // The aliased handle shares ownership of the whole parent, so the parent outlives this folder.
    return std::make_shared<const CLogFolder>(std::move(handle), name, std::move(folder));
}

// Members initialise in declared order, so m_usedName reads folder.Path() before folder is moved
// from.
CLogFolder::CLogFolder(std::shared_ptr<const CFolderHandle> parent, std::string named, CFolderHandle folder)
    : m_parent(std::move(parent)), m_namedPath(m_parent->Path() + "/" + named),
      m_usedName(LastStep(folder.Path())), m_folder(std::move(folder))
{
    struct stat status {};
    if (m_folder.Status("", status)) {
        m_device = status.st_dev;
        m_inode = status.st_ino;
    }
}

bool CLogFolder::InPlace() const
{
    struct stat status {};
    return m_parent->Status(m_usedName, status) && S_ISDIR(status.st_mode) && status.st_dev == m_device &&
           status.st_ino == m_inode;
}

bool CLogFolder::OpenToAppend(const std::string& name, CTolvaneFile& file) const
{
    return OpenOwnFileToAppend(m_folder, name, file);
}

bool OpenOwnFileToAppend(const CFolderHandle& folder, const std::string& name, CTolvaneFile& file)
{
    CScopedProcessFiles processFiles;
    // O_NONBLOCK keeps the open from waiting when a FIFO without a reader stands at the name.
    if (!folder.OpenFile(name, O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_NONBLOCK, file, kPrivateFileMode))
        return false;
    // Another name for the file (a hard link another user made) or another
    // owner would carry the lines to where they are not the process's alone.
    struct stat status {};
    // Asked of the descriptor, so the answer is about the file opened, whatever the name leads to
    // by now.
    if (::fstat(file.Descriptor(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        status.st_nlink == 1)
        return true;
    file.Close();
    // Set after Close, which may change errno itself.
    errno = EPERM;
    return false;
}
