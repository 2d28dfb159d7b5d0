#pragma once

// Local names of command downloads: the numbered free name for a file whose
// name is taken ("report(2).pdf") and the partial file a download writes
// until it ends ("report.pdf.tlv123"). A partial name handed out stays
// reserved in the process until its download ends, so two downloads of one
// name (even in the same second) never share a file; so is the partial file
// of an earlier transfer that a download goes on from; a name counts as
// taken while its file, a partial file of it or a reservation of one
// exists. Names are looked up beneath the folder's own descriptor (a link
// counts as taken and is never followed), with the rights of the local user
// the download is for (the process's own without one).

#include "common/system/LocalUser.h"
#include "common/util/Singleton.h"

#include <optional>

#include <mutex>
#include <random>
#include <set>
#include <string>

class CFolderHandle;

class CDownloadNameRegistry : public CSingleton<CDownloadNameRegistry> {
public:
    CDownloadNameRegistry();

    // A free partial name (file name, not a path) for name in folder, now
    // reserved; empty when all 1000 numbers are taken.
    std::wstring ReservePartialName(const std::wstring& folder, const std::wstring& name,
                                    const std::optional<LocalUser>& user = std::nullopt);
    // The first free numbered name of name (name itself when free) and a
    // reserved partial name of it, in one step; false when no partial name
    // is free.
    bool ReserveNumberedName(const std::wstring& folder, const std::wstring& name, std::wstring& numbered,
                             std::wstring& partial, const std::optional<LocalUser>& user = std::nullopt);
    // The first free numbered name, nothing reserved.
    std::wstring FreeNumberedName(const std::wstring& folder, const std::wstring& name,
                                  const std::optional<LocalUser>& user = std::nullopt);
    // The download that wrote this partial file ended.
    void Release(const std::wstring& partialPath);
    // A download of this process holds the partial file.
    bool IsReserved(const std::wstring& partialPath);
    // A download of this process still writes the file at path: path is a
    // partial file it holds, or a final name whose partial file it holds
    // while that partial file is there, or while the name holds an empty
    // file only. The path is also looked up as its folder's real path.
    bool IsBeingWritten(const std::wstring& path);
    // Reserves the partial file an earlier transfer left, for a download
    // that goes on from it; false when a download of this process holds it.
    bool Claim(const std::wstring& partialPath);

private:
    std::wstring ReservePartialLocked(const std::wstring& folder, const CFolderHandle& handle,
                                      const std::wstring& name);
    std::wstring FreeNumberedLocked(const std::wstring& folder, const CFolderHandle& handle,
                                    const std::wstring& name);
    bool IsTakenLocked(const std::wstring& folder, const CFolderHandle& handle,
                       const std::wstring& candidate);

    std::mutex m_mutex;
    std::mt19937 m_random;
    std::set<std::wstring> m_reserved; // full paths of partial files
};

// The partial names one job reserved: each goes back to the registry when
// its download ends, all that are left when a cancelled or failed run of
// the job has dealt with its leftovers, and the rest when the job goes.
class CReservedPartialNames {
public:
    CReservedPartialNames() = default;
    ~CReservedPartialNames();
    CReservedPartialNames(const CReservedPartialNames&) = delete;
    CReservedPartialNames& operator=(const CReservedPartialNames&) = delete;

    // A free partial name of name in folder, reserved for this job; empty
    // when none is free.
    std::wstring Reserve(const std::wstring& folder, const std::wstring& name,
                         const std::optional<LocalUser>& user = std::nullopt);
    // The name name takes in folder: itself while nothing exists at its
    // path, else its first free numbered name; with a partial name of it
    // reserved for this job, in one step. False when no partial is free.
    bool ReserveTarget(const std::wstring& folder, const std::wstring& name, std::wstring& target,
                       std::wstring& partial, const std::optional<LocalUser>& user = std::nullopt);
    // A partial path reserved elsewhere that this job now holds.
    void Keep(const std::wstring& partialPath);
    // The partial file an earlier transfer left, reserved for this job to
    // go on from; false when another download of the process holds it.
    bool Claim(const std::wstring& partialPath);
    // This job holds the partial file.
    bool Holds(const std::wstring& partialPath);
    // Another download of this process holds the partial file: no download
    // of this job may go on from it.
    bool HeldElsewhere(const std::wstring& partialPath);
    // The download that wrote this partial file ended.
    void Release(const std::wstring& partialPath);
    // The job's run ended without its files and what they left is settled:
    // a partial file that stays is free for a later transfer to go on from
    // at once, not only once this job has gone.
    void ReleaseAll();

private:
    std::mutex m_mutex;
    std::set<std::wstring> m_paths;
};

// "report.pdf" -> "report(n).pdf"; the extension is the part from the last
// "." on ("a." -> "a(1).", ".profile" -> "(1).profile").
std::wstring NumberedFileName(const std::wstring& name, int counter);
