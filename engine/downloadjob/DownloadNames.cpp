#include "engine/downloadjob/DownloadNames.h"

#include "common/file/FolderHandle.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <cwctype>
#include <vector>

namespace fs = boost::filesystem;

namespace {

constexpr int kPartialNumbers = 1000;

std::wstring PartialName(const std::wstring& name, int number)
{
    return name + L".tlv" + std::to_wstring(number);
}

// Any kind of entry, a link too; an error counts as free (the name being
// tested is taken).
bool Exists(const CFolderHandle& folder, const std::wstring& name)
{
    return folder.Exists(WideToUtf8(name));
}

CFolderHandle OpenFolder(const std::wstring& folder, const std::optional<LocalUser>& user)
{
    return CFolderHandle::Open(fs::path(WideToUtf8(folder)).lexically_normal().string(), user);
}

// "<candidate>.tlv" followed by one to three digits.
bool IsPartialOf(const std::wstring& entry, const std::wstring& candidate)
{
    const std::wstring prefix = candidate + L".tlv";
    if (entry.size() <= prefix.size() || entry.size() > prefix.size() + 3 ||
        entry.compare(0, prefix.size(), prefix))
        return false;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i)
        if (!std::iswdigit(entry[i]))
            return false;
    return true;
}

} // namespace

std::wstring NumberedFileName(const std::wstring& name, int counter)
{
    const std::size_t dot = name.find_last_of(L'.');
    const std::wstring base = dot == std::wstring::npos ? name : name.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
    return base + L"(" + std::to_wstring(counter) + L")" + extension;
}

CDownloadNameRegistry::CDownloadNameRegistry()
    : m_random(static_cast<std::mt19937::result_type>(
          std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device()()))
{
}

std::wstring CDownloadNameRegistry::ReservePartialName(const std::wstring& folder, const std::wstring& name,
                                                       const std::optional<LocalUser>& user)
{
    const CFolderHandle handle = OpenFolder(folder, user);
    // As ReservePartialLocked, but the folder is looked at without the
    // registry's lock: a candidate is reserved first, so no other download
    // of the process takes it meanwhile, and let go of again when its file
    // is there. The schedule workers of a job all reserve here at once.
    int start = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        start = static_cast<int>(m_random() % kPartialNumbers);
    }
    for (int step = 0; step < kPartialNumbers; ++step) {
        const std::wstring candidate = PartialName(name, (start + step) % kPartialNumbers);
        const std::wstring path = AppendPath(folder, candidate);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_reserved.insert(path).second)
                continue;
        }
        if (!Exists(handle, candidate))
            return candidate;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reserved.erase(path);
    }
    return std::wstring();
}

bool CDownloadNameRegistry::ReserveNumberedName(const std::wstring& folder, const std::wstring& name,
                                                std::wstring& numbered, std::wstring& partial,
                                                const std::optional<LocalUser>& user)
{
    const CFolderHandle handle = OpenFolder(folder, user);
    std::lock_guard<std::mutex> lock(m_mutex);
    numbered = FreeNumberedLocked(folder, handle, name);
    partial = ReservePartialLocked(folder, handle, numbered);
    return !partial.empty();
}

std::wstring CDownloadNameRegistry::FreeNumberedName(const std::wstring& folder, const std::wstring& name,
                                                     const std::optional<LocalUser>& user)
{
    const CFolderHandle handle = OpenFolder(folder, user);
    std::lock_guard<std::mutex> lock(m_mutex);
    return FreeNumberedLocked(folder, handle, name);
}

void CDownloadNameRegistry::Release(const std::wstring& partialPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reserved.erase(partialPath);
}

bool CDownloadNameRegistry::IsReserved(const std::wstring& partialPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reserved.count(partialPath) != 0;
}

bool CDownloadNameRegistry::IsBeingWritten(const std::wstring& path)
{
    {
        // Most uploads run while no download does: no path is looked up.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_reserved.empty())
            return false;
    }
    const fs::path given(WideToUtf8(path));
    std::vector<std::wstring> forms = {path, Utf8ToWide(given.lexically_normal().string())};
    boost::system::error_code error;
    const fs::path real = fs::weakly_canonical(given, error);
    if (!error)
        forms.push_back(Utf8ToWide(real.string()));
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::wstring& form : forms) {
        if (m_reserved.count(form) != 0)
            return true;
        const std::size_t slash = form.find_last_of(L'/');
        const std::wstring name = slash == std::wstring::npos ? form : form.substr(slash + 1);
        const std::wstring partialPrefix = form + L".tlv";
        for (auto it = m_reserved.lower_bound(partialPrefix); it != m_reserved.end(); ++it) {
            if (it->compare(0, partialPrefix.size(), partialPrefix))
                break;
            if (!IsPartialOf(it->substr(slash + 1), name))
                continue;
            // Once in place the file has taken over the name: a finished
            // download may keep its reservation until its job ends.
            boost::system::error_code missing;
            if (fs::exists(fs::symlink_status(WideToUtf8(*it), missing)))
                return true;
            boost::system::error_code unsized;
            if (fs::file_size(given, unsized) == 0 && !unsized)
                return true;
        }
    }
    return false;
}

bool CDownloadNameRegistry::Claim(const std::wstring& partialPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !partialPath.empty() && m_reserved.insert(partialPath).second;
}

std::wstring CDownloadNameRegistry::ReservePartialLocked(const std::wstring& folder,
                                                         const CFolderHandle& handle,
                                                         const std::wstring& name)
{
    // A random start, then every number once: the search ends, and any
    // free number is found.
    const int start = static_cast<int>(m_random() % kPartialNumbers);
    for (int step = 0; step < kPartialNumbers; ++step) {
        const std::wstring candidate = PartialName(name, (start + step) % kPartialNumbers);
        const std::wstring path = AppendPath(folder, candidate);
        if (m_reserved.count(path) || Exists(handle, candidate))
            continue;
        m_reserved.insert(path);
        return candidate;
    }
    return std::wstring();
}

std::wstring CDownloadNameRegistry::FreeNumberedLocked(const std::wstring& folder,
                                                       const CFolderHandle& handle, const std::wstring& name)
{
    std::wstring candidate = name;
    for (int counter = 1; IsTakenLocked(folder, handle, candidate); ++counter)
        candidate = NumberedFileName(name, counter);
    return candidate;
}

bool CDownloadNameRegistry::IsTakenLocked(const std::wstring& folder, const CFolderHandle& handle,
                                          const std::wstring& candidate)
{
    const std::wstring path = AppendPath(folder, candidate);
    if (Exists(handle, candidate))
        return true;
    const std::wstring partialPrefix = path + L".tlv";
    for (auto it = m_reserved.lower_bound(partialPrefix); it != m_reserved.end(); ++it) {
        if (it->compare(0, partialPrefix.size(), partialPrefix))
            break;
        const std::size_t slash = it->find_last_of(L'/');
        if (IsPartialOf(slash == std::wstring::npos ? *it : it->substr(slash + 1), candidate))
            return true;
    }
    std::vector<std::string> entries;
    if (!handle.List(std::string(), entries))
        return false;
    for (const std::string& entry : entries)
        if (IsPartialOf(Utf8ToWide(entry), candidate))
            return true;
    return false;
}

CReservedPartialNames::~CReservedPartialNames()
{
    ReleaseAll();
}

void CReservedPartialNames::ReleaseAll()
{
    std::set<std::wstring> paths;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        paths.swap(m_paths);
    }
    for (const std::wstring& path : paths)
        CDownloadNameRegistry::Instance()->Release(path);
}

std::wstring CReservedPartialNames::Reserve(const std::wstring& folder, const std::wstring& name,
                                            const std::optional<LocalUser>& user)
{
    const std::wstring partial = CDownloadNameRegistry::Instance()->ReservePartialName(folder, name, user);
    if (!partial.empty())
        Keep(AppendPath(folder, partial));
    return partial;
}

bool CReservedPartialNames::ReserveTarget(const std::wstring& folder, const std::wstring& name,
                                          std::wstring& target, std::wstring& partial,
                                          const std::optional<LocalUser>& user)
{
    // The path itself decides whether the name is numbered: a partial file
    // of another download beside a free name leaves the name as it is.
    const CFolderHandle handle = OpenFolder(folder, user);
    if (handle.IsOpen() && Exists(handle, name)) {
        if (!CDownloadNameRegistry::Instance()->ReserveNumberedName(folder, name, target, partial, user))
            return false;
        Keep(AppendPath(folder, partial));
        return true;
    }
    target = name;
    partial = Reserve(folder, name, user);
    return !partial.empty();
}

void CReservedPartialNames::Keep(const std::wstring& partialPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paths.insert(partialPath);
}

bool CReservedPartialNames::Claim(const std::wstring& partialPath)
{
    if (Holds(partialPath))
        return true;
    if (!CDownloadNameRegistry::Instance()->Claim(partialPath))
        return false;
    Keep(partialPath);
    return true;
}

bool CReservedPartialNames::Holds(const std::wstring& partialPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paths.count(partialPath) != 0;
}

bool CReservedPartialNames::HeldElsewhere(const std::wstring& partialPath)
{
    return !Holds(partialPath) && CDownloadNameRegistry::Instance()->IsReserved(partialPath);
}

void CReservedPartialNames::Release(const std::wstring& partialPath)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_paths.erase(partialPath))
            return;
    }
    CDownloadNameRegistry::Instance()->Release(partialPath);
}
