/*
 * Turns the engine's full wide paths into names relative to one open folder handle and runs each
 * file operation through that handle. The constructors open or make the folder and keep the errno
 * of a failure. The operations then call NameOf first, which reports the saved errno when the
 * folder is closed and refuses a path outside it, so none of them acts on a path that NameOf did
 * not translate.
 */
#include "engine/filemodel/DownloadFolder.h"

#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"

#include <boost/filesystem/path.hpp>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Gives one spelling per folder: "/d/a/../b/" normalizes to "/d/b/" or "/d/b/.", depending on the
// path library's version, and both end as "/d/b". The size tests keep the root "/" from being
// trimmed to nothing.
std::string FolderText(const std::wstring& downloadPath)
{
    std::string text = boost::filesystem::path(WideToUtf8(downloadPath)).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "/.") == 0)
        text.erase(text.size() - 2);
    return text;
}

} // namespace

// m_folder must stay declared before m_openError: members are initialized in declaration order,
// and errno means something only right after the open.
CDownloadFolder::CDownloadFolder(const std::wstring& downloadPath, const std::optional<LocalUser>& user,
                                 bool make)
    : m_folder(make ? CFolderHandle::OpenOrMake(FolderText(downloadPath), user)
                    : CFolderHandle::Open(FolderText(downloadPath), user)),
      m_openError(m_folder.IsOpen() ? 0 : errno)
{
}

namespace {

// The download folder below the named one, each step beneath it (made
// first with make); closed, with errno set, when a step cannot be.
CFolderHandle OpenBelow(const std::string& named, const std::string& below,
                        const std::optional<LocalUser>& user, bool make)
{
    const CFolderHandle root =
        make ? CFolderHandle::OpenOrMake(named, user) : CFolderHandle::Open(named, user);
    if (!root.IsOpen() || (make && !root.MakeFolders(below)))
        return CFolderHandle();
    return root.OpenFolder(below);
}

CFolderHandle OpenDownloadFolder(const std::wstring& downloadPath, const CPropertyDataBase& settings,
                                 bool make)
{
    const std::string path = FolderText(downloadPath);
    const std::wstring& named = settings.GetNamedDownloadFolder();
    std::string below;
    // With "/home/u/dl" named and "/home/u/dl/x/y" wanted, below becomes "x/y" and is walked
    // beneath the named folder. A path that is not below the named folder is opened by its full
    // text instead.
    if (!named.empty() && CFolderHandle::RelativeName(FolderText(named), path, below))
        return OpenBelow(FolderText(named), below, settings.GetFileUser(), make);
    return make ? CFolderHandle::OpenOrMake(path, settings.GetFileUser())
                : CFolderHandle::Open(path, settings.GetFileUser());
}

} // namespace

CDownloadFolder::CDownloadFolder(const std::wstring& downloadPath, const CPropertyDataBase& settings,
                                 bool make)
    : m_folder(OpenDownloadFolder(downloadPath, settings, make)), m_openError(m_folder.IsOpen() ? 0 : errno)
{
    // A closed folder must not carry error 0, which callers reading errno would take for no error.
    if (!m_folder.IsOpen() && m_openError == 0)
        m_openError = ENOENT;
}

bool CDownloadFolder::NameOf(const std::wstring& path, std::string& name) const
{
    // Normalizing works on the text alone: "/d/x/../y" becomes "/d/y", while "/d/../e" becomes
    // "/e" and is then refused for the folder "/d".
    std::string normal = WideToUtf8(path);
    // A plain path is its own normal form (and is named by its text).
    if (!IsPlainAbsolutePath(normal))
        normal = boost::filesystem::path(normal).lexically_normal().string();
    if (!m_folder.IsOpen()) {
        // Later calls may have changed errno since the constructor ran, so the saved reason is put
        // back.
        errno = m_openError != 0 ? m_openError : ENOENT;
        return false;
    }
    if (CFolderHandle::RelativeName(m_folder.Path(), normal, name))
        return true;
    errno = EXDEV;
    return false;
}

bool CDownloadFolder::MakeParentFolder(const std::wstring& path) const
{
    std::string name;
    if (!NameOf(path, name))
        return false;
    // For the name "a/b/c.bin" the folders "a/b" are made; "c.bin" has no slash and succeeds at
    // once.
    const std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos || m_folder.MakeFolders(name.substr(0, slash));
}

bool CDownloadFolder::MakeFolder(const std::wstring& path) const
{
    std::string name;
    return NameOf(path, name) && m_folder.MakeFolders(name);
}

bool CDownloadFolder::OpenFile(const std::wstring& path, int flags, CTolvaneFile& file) const
{
    std::string name;
    if (!NameOf(path, name))
        return false;
    return m_folder.OpenFile(name, flags, file, 0666);
}

bool CDownloadFolder::Rename(const std::wstring& from, const std::wstring& to) const
{
    std::string fromName, toName;
    // Both names are resolved before anything moves, so a target outside the folder leaves the
    // source where it was.
    return NameOf(from, fromName) && NameOf(to, toName) && m_folder.Rename(fromName, toName);
}

bool CDownloadFolder::PutInPlace(const std::wstring& from, const std::wstring& to, bool allocated) const
{
    std::string fromName, toName;
    if (!NameOf(from, fromName) || !NameOf(to, toName))
        return false;
    struct stat held {};
    // A swap needs an entry already at the target, and a folder there is left to Rename to judge.
    // Once the swap is done the call succeeds even if the old entry cannot be removed: that is
    // only logged, since the new file already has its name.
    if (!allocated && m_folder.Status(toName, held) && (S_ISREG(held.st_mode) || S_ISLNK(held.st_mode)) &&
        m_folder.Exchange(fromName, toName)) {
        // The file has its name; what held it is at the old name.
        if (!m_folder.Remove(fromName) && errno != ENOENT)
            LogErrorLine("the replaced file stayed at " + m_folder.Path() + "/" + fromName);
        return true;
    }
    return m_folder.Rename(fromName, toName);
}

bool CDownloadFolder::Remove(const std::wstring& path) const
{
    std::string name;
    return NameOf(path, name) && m_folder.Remove(name);
}

bool CDownloadFolder::Link(const CTolvaneFile& file, const std::wstring& path) const
{
    std::string name;
    return NameOf(path, name) && m_folder.Link(file, name);
}

bool CDownloadFolder::Exists(const std::wstring& path) const
{
    std::string name;
    return NameOf(path, name) && m_folder.Exists(name);
}
