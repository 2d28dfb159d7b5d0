#include "engine/filemodel/PlaceholderFile.h"

#include <cerrno>
#include <fcntl.h>

namespace {

// Well below any file system's link limit (ext4: 65,000); a new file past it.
constexpr nlink_t kMostNames = 10000;

std::int64_t OwnerOf(const std::optional<LocalUser>& user)
{
    return user ? static_cast<std::int64_t>(user->uid) : -1;
}

} // namespace

CPlaceholderFile::~CPlaceholderFile()
{
    m_file.Close();
}

void CPlaceholderFile::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.Close();
    m_owner = -1;
}

bool CPlaceholderFile::Serves(const std::optional<LocalUser>& user, struct stat& status) const
{
    // No name left (nlink 0): the file cannot be linked again.
    return m_file.IsOpen() && m_owner == OwnerOf(user) && ::fstat(m_file.Descriptor(), &status) == 0 &&
           S_ISREG(status.st_mode) && status.st_size == 0 && status.st_nlink > 0 &&
           status.st_nlink < kMostNames;
}

bool CPlaceholderFile::Hold(const CDownloadFolder& folder, const std::wstring& path, struct stat& status)
{
    const std::optional<LocalUser>& user = folder.Handle().User();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Serves(user, status)) {
        if (folder.Link(m_file, path)) {
            ++status.st_nlink;
            return true;
        }
        if (errno == EEXIST)
            return false;
    }
    CTolvaneFile made;
    if (!folder.OpenFile(path, O_RDONLY | O_CREAT | O_EXCL, made))
        return false;
    if (::fstat(made.Descriptor(), &status) != 0) {
        // Held all the same; only not shared.
        status = {};
        made.Close();
        return true;
    }
    m_file.Close();
    m_file = made;
    m_owner = OwnerOf(user);
    return true;
}
