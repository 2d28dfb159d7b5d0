#pragma once

// What a download that ends without its file must not leave behind, and
// how a download goes on from what an earlier run stored. The engine holds
// a file's final name with an empty file while the partial file beside it
// fills; that empty file looks like a finished empty download, so it never
// outlives the job that made it: it goes when the job is cancelled or
// fails, and when a later run meets it beside the partial file of a run
// that died. The user's own file at the final name is never touched. A
// cancelled or failed download's partial file goes too, unless it holds
// received bytes that a later transfer may go on from: never one that
// filled the disk. The agent's downloads record every
// final name they hold in the held-name store until their file is in place
// or their end cleared what it left; what a run that died left behind is
// cleared at the agent's next start from those records.

#include "common/system/LocalUser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CDownloadFileInfo;
class CFileInfo;
class CFileInfoList;
class CReservedPartialNames;

// Removes finalPath (below downloadPath, never through a link) when it is
// an empty regular file and the partial file partialPath lies beside it:
// the pair a name reservation makes. Whether it was there and removed; the
// caller decides on the held-name record (one that stays, in a folder that
// became read-only, keeps it, so that the agent's next start removes it).
enum class LeftPlaceholder { NoneThere, Removed, Stays };
LeftPlaceholder RemoveLeftPlaceholder(const std::wstring& downloadPath, const std::wstring& finalPath,
                                      const std::wstring& partialPath, const std::optional<LocalUser>& user);

// The download that holds finalPath (below downloadPath) with the empty
// file it made there, as the held-name store records it: another download
// of this agent, not ownTransferId's and not the user's own file. None when
// no such download holds the name.
struct NameHolder {
    std::string transferId;
    std::wstring partialPath;
};
std::optional<NameHolder> DownloadHoldingName(const std::wstring& downloadPath, const std::wstring& finalPath,
                                              const std::string& ownTransferId,
                                              const std::optional<LocalUser>& user);

// Whether the stored resume record of the file (for the domain) names the
// partial file at partialPath.
bool ResumeRecordNames(const std::string& domain, const std::shared_ptr<CFileInfo>& file,
                       const std::wstring& partialPath);

// The partial file that the stored resume record of the file (for the
// domain) names for that earlier transfer and row; empty when none.
std::wstring EarlierPartialPath(const std::string& domain, const std::shared_ptr<CFileInfo>& file,
                                const std::string& earlierTransferId, const std::string& earlierRowId);

// The stored partial download a download may go on from.
struct EarlierPartial {
    std::string transferId;
    std::string rowId;
    std::wstring partialPath; // reserved for the job that found it

    bool Found() const { return !rowId.empty(); }
};
// The stored partial download of the file (for the domain) whose partial
// file is there and no other download of this process writes, now reserved
// for the job (names), so that no other download goes on from it too: one
// whose download still runs is passed over. None found: empty.
EarlierPartial FindEarlierDownload(const std::string& domain, const std::shared_ptr<CFileInfoList>& list,
                                   const std::shared_ptr<CFileInfo>& file, CReservedPartialNames& names);

// The earlier partial download found for a file (FindEarlierDownload, when
// look is set), held while the job decides the file's names: when the
// decision is made the reservation goes, unless the file's download writes
// that file after all.
class CEarlierPartialClaim {
public:
    CEarlierPartialClaim(bool look, const std::string& domain, const std::shared_ptr<CFileInfoList>& list,
                         const std::shared_ptr<CDownloadFileInfo>& file, CReservedPartialNames& names);
    ~CEarlierPartialClaim();
    CEarlierPartialClaim(const CEarlierPartialClaim&) = delete;
    CEarlierPartialClaim& operator=(const CEarlierPartialClaim&) = delete;

    const EarlierPartial& Earlier() const { return m_earlier; }

private:
    std::shared_ptr<CDownloadFileInfo> m_file;
    CReservedPartialNames& m_names;
    EarlierPartial m_earlier;
};

// What the stored row of an unfinished download finds of its partial file,
// by the identity the row keeps of it (the rename into place keeps it too).
enum class StoredPartial {
    NotRecorded, // the row keeps no identity: only the partial name tells
    GoesOn,      // the partial file is the row's own: it goes on from its slices
    InPlace,     // the row's own file, whole, is under the final name already
    StartsOver,  // neither: the stored progress is void
    Unknown,     // the folder could not be asked
};
// An empty file at the partial name that is not the row's own (what a swap
// with the held name leaves when it is cut) is removed on the way.
StoredPartial FindStoredPartial(const CDownloadFileInfo& record, const std::optional<LocalUser>& user);
// The record of a file found InPlace: complete, every byte counted.
void TakeFileInPlace(CDownloadFileInfo& record);

// The outcome of going on from an earlier transfer's stored file row.
enum class EarlierDownload {
    Continued, // row and slices loaded: the download goes on from them
    Restarted, // the row loaded without slices (or its partial file is not
               // the one it wrote): its progress is cleared
    NotFound,  // no row: the record is as it was
};
// Loads the earlier transfer's row and its slices into record; on
// Continued the record names that transfer and row.
EarlierDownload ContinueEarlierDownload(const std::string& earlierTransferId, const std::string& earlierRowId,
                                        const std::shared_ptr<CDownloadFileInfo>& record);

// The engine's word on what holds each final name (its owner's
// FinalNameHeld) goes to the held-name store, as the transfer's (acting for
// user).
class CHeldFinalNames {
public:
    CHeldFinalNames(std::string transferId, const std::optional<LocalUser>& user);
    void Record(const std::shared_ptr<CFileInfo>& file, bool made, std::uint64_t device,
                std::uint64_t inode) const;

private:
    std::string m_transferId;
    std::int64_t m_uid;
};
// The download's file is in place, or its end cleared what it left: its
// final name is held no more.
void ForgetHeldFinalName(const CDownloadFileInfo& file);
// The same for several downloads' files at once (one transaction).
void ForgetHeldFinalNames(const std::vector<std::wstring>& partialPaths);
// At the agent's start, when no download runs: every final name still
// recorded was held by a run that died, or by a download whose end could
// not remove what it left. The empty file made there goes (never a file
// that was there before it, nor one put there since), and its partial file
// unless it holds bytes and a stored resume record offers it; one that goes
// is offered no more. A record stays while something it names could not be
// removed.
void ClearDiedRunLeftovers();

// Whether a write to the file's partial file failed for want of space, as
// the file's record in the running list (list) tells: a stored row does not
// keep it.
bool FailedOnFullDisk(const std::shared_ptr<CFileInfoList>& list,
                      const std::shared_ptr<CDownloadFileInfo>& file);

// The final paths of one job's downloads that held the user's own file
// when the job decided the file's names, and the clean-up at the job's end.
class CDownloadLeftovers {
public:
    // The final path held something of the user's before the download.
    void NoteUserFile(const std::wstring& finalPath);
    // A cancelled or failed end: every file not completed loses its empty
    // placeholder (never the user's own file) and its partial file, which
    // stays only when mayStay says so, it holds received bytes and no write
    // to it failed for want of space (failedOnFullDisk); a partial file that
    // goes is offered by no resume record any more. What could not be
    // removed keeps the file's held-name record for the next start.
    using FileTest = std::function<bool(const std::shared_ptr<CDownloadFileInfo>&)>;
    void Clear(const std::vector<std::shared_ptr<CDownloadFileInfo>>& files, const FileTest& mayStay,
               const FileTest& failedOnFullDisk, const std::optional<LocalUser>& user);

private:
    std::mutex m_mutex;
    std::set<std::wstring> m_userFiles;
};
