#include "engine/downloadjob/DownloadLeftovers.h"

#include "common/constants/FileRecordNames.h"
#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadFolder.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/TransferManagerBaseThread.h"

#include <rapidjson/document.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

bool IsEmptyRegularFile(const CDownloadFolder& folder, const std::wstring& path)
{
    std::string name;
    struct stat status {};
    return folder.NameOf(path, name) && folder.Handle().Status(name, status) && S_ISREG(status.st_mode) &&
           status.st_size == 0;
}

} // namespace

LeftPlaceholder RemoveLeftPlaceholder(const std::wstring& downloadPath, const std::wstring& finalPath,
                                      const std::wstring& partialPath, const std::optional<LocalUser>& user)
{
    if (finalPath.empty() || partialPath.empty() || finalPath == partialPath)
        return LeftPlaceholder::NoneThere;
    const CDownloadFolder folder(downloadPath, user, false);
    if (!folder.IsOpen() || !folder.Exists(partialPath) || !IsEmptyRegularFile(folder, finalPath))
        return LeftPlaceholder::NoneThere;
    if (!folder.Remove(finalPath)) {
        LogErrorLine(L"download: the empty file held under " + finalPath + L" could not be removed");
        return LeftPlaceholder::Stays;
    }
    return LeftPlaceholder::Removed;
}

CHeldFinalNames::CHeldFinalNames(std::string transferId, const std::optional<LocalUser>& user)
    : m_transferId(std::move(transferId)), m_uid(user ? static_cast<std::int64_t>(user->uid) : -1)
{
}

void CHeldFinalNames::Record(const std::shared_ptr<CFileInfo>& file, bool made, std::uint64_t device,
                             std::uint64_t inode) const
{
    const auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file);
    if (!download)
        return;
    HeldFinalName held;
    held.partialPath = download->GetTolvaneFilePath();
    held.finalPath = download->GetDownloadFullPath();
    held.downloadPath = download->GetDownloadPath();
    held.transferId = m_transferId;
    held.fileUser = m_uid;
    held.made = made;
    held.device = device;
    held.inode = inode;
    CTransferInfoDBManager::Instance()->RecordHeldName(held);
}

void ForgetHeldFinalName(const CDownloadFileInfo& file)
{
    CTransferInfoDBManager::Instance()->ForgetHeldName(file.GetTolvaneFilePath());
}

void ForgetHeldFinalNames(const std::vector<std::wstring>& partialPaths)
{
    CTransferInfoDBManager::Instance()->ForgetHeldNames(partialPaths);
}

namespace {

// The empty file the record says its run made, when it is still that file
// and still empty.
bool IsMadePlaceholder(const CDownloadFolder& folder, const HeldFinalName& held)
{
    std::string name;
    struct stat status {};
    return held.made && folder.NameOf(held.finalPath, name) && folder.Handle().Status(name, status) &&
           S_ISREG(status.st_mode) && status.st_size == 0 &&
           static_cast<std::uint64_t>(status.st_dev) == held.device &&
           static_cast<std::uint64_t>(status.st_ino) == held.inode;
}

// Whether path is a regular file, and then whether it holds any byte.
bool IsRegularFile(const CDownloadFolder& folder, const std::wstring& path, bool& holdsBytes)
{
    std::string name;
    struct stat status {};
    holdsBytes = false;
    if (!folder.NameOf(path, name) || !folder.Handle().Status(name, status) || !S_ISREG(status.st_mode))
        return false;
    holdsBytes = status.st_size > 0;
    return true;
}

} // namespace

void ClearDiedRunLeftovers()
{
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    for (const HeldFinalName& held : db->HeldNames()) {
        // It only removes, so no file mask is needed.
        const CDownloadFolder folder(held.downloadPath, RequesterFileUser(held.fileUser, -1), false);
        bool left = false;
        if (folder.IsOpen()) {
            if (IsMadePlaceholder(folder, held) && !folder.Remove(held.finalPath)) {
                LogErrorLine(L"download: the empty file a died run held under " + held.finalPath +
                             L" could not be removed");
                left = true;
            }
            // Never written to, the partial file has nothing to go on from
            // (a partial file grows ahead of its first write).
            bool holdsBytes = false;
            const bool there = IsRegularFile(folder, held.partialPath, holdsBytes);
            if (!(holdsBytes && db->NamesDownloadResumePartial(held.partialPath))) {
                if (there && !folder.Remove(held.partialPath)) {
                    LogErrorLine(L"download: the partial file " + held.partialPath +
                                 L" of a died run could not be removed");
                    left = true;
                }
                db->RemoveDownloadResumeFileInfos({held.partialPath});
            }
        }
        if (!left)
            db->ForgetHeldName(held.partialPath);
    }
}

std::optional<NameHolder> DownloadHoldingName(const std::wstring& downloadPath, const std::wstring& finalPath,
                                              const std::string& ownTransferId,
                                              const std::optional<LocalUser>& user)
{
    const CDownloadFolder folder(downloadPath, user, false);
    if (!folder.IsOpen())
        return std::nullopt;
    for (const HeldFinalName& held : CTransferInfoDBManager::Instance()->HeldNames())
        if (held.finalPath == finalPath && held.transferId != ownTransferId &&
            IsMadePlaceholder(folder, held))
            return NameHolder{held.transferId, held.partialPath};
    return std::nullopt;
}

namespace {

bool ReadResumeMap(const std::string& domain, const std::shared_ptr<CFileInfo>& file,
                   rapidjson::Document& map)
{
    const std::string text = CTransferInfoDBManager::Instance()->GetResumeDownloadFileInfo(domain, file);
    return !text.empty() && ParseJson(map, text) && map.IsObject();
}

std::string MemberText(const rapidjson::Value& entry, const char* name)
{
    if (!entry.IsObject())
        return std::string();
    const auto member = entry.FindMember(name);
    return member != entry.MemberEnd() && member->value.IsString() ? member->value.GetString()
                                                                   : std::string();
}

} // namespace

std::wstring EarlierPartialPath(const std::string& domain, const std::shared_ptr<CFileInfo>& file,
                                const std::string& earlierTransferId, const std::string& earlierRowId)
{
    rapidjson::Document map;
    if (earlierRowId.empty() || !ReadResumeMap(domain, file, map))
        return std::wstring();
    for (auto entry = map.MemberBegin(); entry != map.MemberEnd(); ++entry)
        if (MemberText(entry->value, TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME) == earlierTransferId &&
            MemberText(entry->value, FILEINFO_ROW_ID_COLUMN_NAME) == earlierRowId)
            return Utf8ToWide(std::string(entry->name.GetString(), entry->name.GetStringLength()));
    return std::wstring();
}

bool ResumeRecordNames(const std::string& domain, const std::shared_ptr<CFileInfo>& file,
                       const std::wstring& partialPath)
{
    rapidjson::Document map;
    return ReadResumeMap(domain, file, map) && map.HasMember(WideToUtf8(partialPath).c_str());
}

EarlierPartial FindEarlierDownload(const std::string& domain, const std::shared_ptr<CFileInfoList>& list,
                                   const std::shared_ptr<CFileInfo>& file, CReservedPartialNames& names)
{
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    const auto writtenElsewhere = [&names](const std::string& partialPath) {
        return names.HeldElsewhere(Utf8ToWide(partialPath));
    };
    // A download that took the file between the look-up and the claim is
    // passed over by the next look-up.
    constexpr int kLookUps = 3;
    for (int lookUp = 0; lookUp < kLookUps; ++lookUp) {
        EarlierPartial earlier;
        if (!db->GetResumeDownloadFileInfo(domain, list, file, earlier.transferId, earlier.rowId,
                                           writtenElsewhere) ||
            earlier.rowId.empty())
            return EarlierPartial{};
        earlier.partialPath = EarlierPartialPath(domain, file, earlier.transferId, earlier.rowId);
        if (earlier.partialPath.empty())
            return EarlierPartial{};
        if (names.Claim(earlier.partialPath))
            return earlier;
    }
    return EarlierPartial{};
}

CEarlierPartialClaim::CEarlierPartialClaim(bool look, const std::string& domain,
                                           const std::shared_ptr<CFileInfoList>& list,
                                           const std::shared_ptr<CDownloadFileInfo>& file,
                                           CReservedPartialNames& names)
    : m_file(file), m_names(names),
      m_earlier(look ? FindEarlierDownload(domain, list, file, names) : EarlierPartial{})
{
}

CEarlierPartialClaim::~CEarlierPartialClaim()
{
    if (m_earlier.Found() && m_file->GetTolvaneFilePath() != m_earlier.partialPath)
        m_names.Release(m_earlier.partialPath);
}

StoredPartial FindStoredPartial(const CDownloadFileInfo& record, const std::optional<LocalUser>& user)
{
    const std::string identity = record.GetPartialIdentity();
    if (identity.empty())
        return StoredPartial::NotRecorded;
    const CDownloadFolder folder(record.GetDownloadPath(), user, false);
    if (!folder.IsOpen())
        return errno == ENOENT ? StoredPartial::StartsOver : StoredPartial::Unknown;
    const auto status = [&folder](const std::wstring& path, struct stat& found) {
        std::string name;
        return !path.empty() && folder.NameOf(path, name) && folder.Handle().Status(name, found) &&
               S_ISREG(found.st_mode);
    };
    const std::wstring partialPath = record.GetTolvaneFilePath();
    struct stat partial {};
    const bool partialThere = status(partialPath, partial);
    if (partialThere && FileIdentityText(partial) == identity)
        return StoredPartial::GoesOn;
    if (partialThere && partial.st_size == 0 && !folder.Remove(partialPath))
        LogErrorLine(L"download: the empty file at the partial name " + partialPath +
                     L" could not be removed");
    struct stat placed {};
    if (!record.IsTempFileSize() && status(record.GetDownloadFullPath(), placed) &&
        FileIdentityText(placed) == identity &&
        static_cast<std::uint64_t>(placed.st_size) == record.GetFileSize())
        return StoredPartial::InPlace;
    return StoredPartial::StartsOver;
}

void TakeFileInPlace(CDownloadFileInfo& record)
{
    record.SetTransferCompleted(true);
    record.SetFirstSchedule(true);
    record.SetTransferBytes(record.GetFileSize());
}

EarlierDownload ContinueEarlierDownload(const std::string& earlierTransferId, const std::string& earlierRowId,
                                        const std::shared_ptr<CDownloadFileInfo>& record)
{
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    if (earlierRowId.empty() || !db->LoadDownloadFileInfoByRowId(earlierTransferId, earlierRowId, record))
        return EarlierDownload::NotFound;
    // A partial file that is not the one the earlier row wrote holds none
    // of its bytes.
    const StoredPartial partial = FindStoredPartial(*record, std::nullopt);
    const bool itsOwn = partial == StoredPartial::NotRecorded || partial == StoredPartial::GoesOn;
    if (itsOwn && db->LoadDownloadFileSliceByRowId(earlierTransferId, earlierRowId, record)) {
        record->SetResumeTransferId(earlierTransferId);
        record->SetResumeRowId(earlierRowId);
        return EarlierDownload::Continued;
    }
    // Without the earlier slices the earlier bytes count for nothing.
    record->SetFirstSchedule(false);
    record->SetCreatedSliceSize(0);
    record->SetTransferBytes(0);
    return EarlierDownload::Restarted;
}

bool FailedOnFullDisk(const std::shared_ptr<CFileInfoList>& list,
                      const std::shared_ptr<CDownloadFileInfo>& file)
{
    if (!file)
        return false;
    if (file->IsDiskFull())
        return true;
    const auto live =
        list ? std::dynamic_pointer_cast<CDownloadFileInfo>(list->GetFileInfo(file->GetUniqueId())) : nullptr;
    return live && live->IsDiskFull();
}

void CDownloadLeftovers::NoteUserFile(const std::wstring& finalPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userFiles.insert(finalPath);
}

void CDownloadLeftovers::Clear(const std::vector<std::shared_ptr<CDownloadFileInfo>>& files,
                               const FileTest& mayStay, const FileTest& failedOnFullDisk,
                               const std::optional<LocalUser>& user)
{
    for (const std::shared_ptr<CDownloadFileInfo>& file : files) {
        if (!file || file->IsFolder() || file->IsTransferCompleted() || file->GetTolvaneFileName().empty())
            continue;
        const std::wstring finalPath = file->GetDownloadFullPath();
        const std::wstring partialPath = file->GetTolvaneFilePath();
        bool users = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            users = m_userFiles.count(finalPath) != 0;
        }
        // What this end leaves is its decision, and a later start has
        // nothing to clear, unless something that goes could not be
        // removed (a folder that became read-only): the held-name record
        // then stays for the next start to remove it.
        bool left = !users && RemoveLeftPlaceholder(file->GetDownloadPath(), finalPath, partialPath, user) ==
                                  LeftPlaceholder::Stays;
        const bool stays = file->GetTransferBytes() > 0 && !file->IsDiskFull() &&
                           !(failedOnFullDisk && failedOnFullDisk(file)) && mayStay && mayStay(file);
        if (!stays) {
            const CDownloadFolder folder(file->GetDownloadPath(), user, false);
            std::string name;
            struct stat status {};
            if (folder.IsOpen() && folder.NameOf(partialPath, name) && folder.Handle().Status(name, status) &&
                S_ISREG(status.st_mode) && !folder.Remove(partialPath)) {
                LogErrorLine(L"download: the partial file " + partialPath +
                             L" of a download that ended without its file could not be removed");
                left = true;
            }
            // Gone or not, it offers a later download nothing.
            CTransferInfoDBManager::Instance()->RemoveDownloadResumeFileInfos({partialPath});
        }
        if (!left)
            ForgetHeldFinalName(*file);
    }
}
