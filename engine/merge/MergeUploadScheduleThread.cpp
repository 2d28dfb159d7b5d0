#include "engine/merge/MergeUploadScheduleThread.h"

#include "engine/job/FileRetryGates.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>

#include "common/file/FolderHandle.h"

#include <cerrno>

#include <fcntl.h>

#include <boost/filesystem/operations.hpp>

#include "common/file/TolvaneFile.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/ProcessMemory.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/MergeUploadFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/job/ScheduleItem.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/merge/MergeUploadManagerThread.h"

namespace {

// Helpers that check members ahead of the packer: with three the answers
// are mostly there when the packer comes to a member; on a machine with
// processors to spare, five keep ahead of it when one is put off.
int MemberCheckThreads()
{
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 3, 5);
}
// As many members as a slice may carry.
constexpr std::size_t kMembersPerSlice = CMergeUploadFileInfo::kMaxMergeOffsets;
// The slices whose members are checked ahead, the one being packed
// included.
constexpr std::size_t kSlicesCheckedAhead = 4;
// The slices' worth the checks ahead are topped up by at a time.
constexpr std::size_t kSlicesToppedUp = 2;
// Members checked ahead beyond as many as the last slice took: a few
// checks too many when members are large, none too few when they are
// alike.
constexpr std::size_t kChecksMargin = 4;

} // namespace

CMergeUploadScheduleThread::CMergeUploadScheduleThread(CTransferManagerBaseThread* job,
                                                       std::shared_ptr<CPropertyDataBase> settings,
                                                       std::shared_ptr<CFileInfoList> fileInfoList,
                                                       CTransferQueue* transferQueue)
    : CUploadScheduleThread(job, settings, std::move(fileInfoList), transferQueue),
      m_checksAhead(kMembersPerSlice),
      m_memberChecks(
          settings->IsDisableClientIO() ? 0 : MemberCheckThreads(),
          [this](const std::string& id) {
              std::shared_ptr<CUploadFileInfo> member = LookUp(id);
              return member && !member->IsFolder() ? member : nullptr;
          },
          [this](const CUploadFileInfo& member) { return CheckMember(member); })
{
}

CMergeUploadScheduleThread::~CMergeUploadScheduleThread() = default;

void CMergeUploadScheduleThread::Run(std::int64_t sliceSize, std::int32_t* sessionCount)
{
    std::lock_guard<std::mutex> lock(m_threadListMutex);
    m_sessionCount = sessionCount;
    m_sliceSize = sliceSize;
    StartScheduleThread();
}

std::shared_ptr<CMergeUploadFileInfo> CMergeUploadScheduleThread::Record() const
{
    const auto* job = dynamic_cast<const CMergeUploadManagerThread*>(m_manager);
    return job ? job->GetMergeUploadFileInfo() : nullptr;
}

std::shared_ptr<CUploadFileInfo> CMergeUploadScheduleThread::CompletionFile(const std::string&) const
{
    return Record();
}

void CMergeUploadScheduleThread::HandleRecreate(const std::string&) {}

void CMergeUploadScheduleThread::RetryCompletion(const std::shared_ptr<CUploadFileInfo>& file,
                                                 const CTransferError& error, const std::string& uniqueId,
                                                 bool wholeFileReset)
{
    if (wholeFileReset)
        m_manager->SetTransferError(true, error, file);
    else
        PushAttachFileCompleted(uniqueId);
}

void CMergeUploadScheduleThread::FailMember(const std::shared_ptr<CUploadFileInfo>& member, bool gone,
                                            int systemError)
{
    // What its accepted slices carried is on the server; the rest is what
    // the job is credited with.
    std::uint64_t sent = 0;
    const std::int32_t slices = member->GetFileSliceCount();
    for (std::int32_t i = 0; i < slices; ++i) {
        const std::shared_ptr<CFileSlice> slice = member->GetFileSliceFromIndex(i);
        if (slice && slice->IsTransferCompleted() && member->GetFileSize() != 0)
            sent += slice->GetTransferEndOffset() - slice->GetTransferStartOffset() + 1;
    }
    if (slices > 0)
        m_memberWithdrawn = true;
    member->SetTransferBytes(sent);
    if (PassFailedFile(member, L"\topen File failed - Transfer Pass\r\n",
                       gone ? StatusCode(FileAccessCode::Open) : StatusCode(FileAccessCode::Read),
                       systemError))
        m_manager->PostTransferCompleted(true);
}

void CMergeUploadScheduleThread::QueueSlice(const std::shared_ptr<CMergeUploadFileInfo>& record,
                                            const std::shared_ptr<CFileSlice>& slice,
                                            const std::shared_ptr<CUploadFileInfo>& storedWith)
{
    auto item = std::make_shared<CUploadTransferItem>(TRANSFER_ITEM_TYPE_TRANSFER);
    item->SetUniqueId(record->GetUniqueId());
    item->SetTransferStartOffset(slice->GetTransferStartOffset());
    item->SetTransferEndOffset(slice->GetTransferEndOffset());
    slice->SetCreationComplete(true);
    storedWith->SetCreationSliceCompleted(storedWith->CheckCreateSliceComplete());
    m_manager->CallbackInsertFileSliceDB(storedWith, slice);
    m_transferQueue->Push(item);
    m_manager->IncTransferItemCount();
}

CMergeMemberChecks::Answer CMergeUploadScheduleThread::CheckMember(const CUploadFileInfo& member) const
{
    // A member that opens is checked on the open file, one lookup of its
    // path instead of two; one that does not is checked at its path. Not
    // blocking: a member replaced by a FIFO is found changed, not waited on.
    CMergeMemberChecks::Answer answer;
    CTolvaneFile source;
    answer.path = member.GetFilePathUtf8();
    answer.opened =
        OpenFileAsUser(answer.path, O_RDONLY | O_NONBLOCK | O_NOCTTY, m_propertyData->GetFileUser(), source);
    if (answer.opened) {
        answer.seen = LookAtSource(source.Descriptor());
        answer.modified = member.IsFolder() ? false : member.ChangedFrom(answer.seen);
    } else {
        answer.modified = member.CheckModifiedUploadFile();
    }
    source.Close();
    return answer;
}

void CMergeUploadScheduleThread::BeginMemberChecks(const std::shared_ptr<CUploadFileInfo>& first)
{
    if (m_propertyData->IsDisableClientIO())
        return;
    const std::string firstId = first->GetUniqueId();
    // Four slices' worth: the helpers go on with the next slices' members
    // while the packer fills this one. Topped up at the end of those begun
    // once no more than two slices' worth are left, so the next slice's
    // first members are checked ahead too, not begun cold as the packer
    // comes to them. With only the next slice's begun, a helper put off by
    // the scheduler for a moment left the packer checking a quarter of the
    // members itself. Two slices' worth at a time, not one: each top-up
    // wakes the helpers, and on a busy machine each wake-up cost the packer
    // the processor for a while.
    const std::size_t wanted = kSlicesCheckedAhead * m_checksAhead;
    const std::size_t ahead = m_memberChecks.Ahead(firstId);
    if (ahead > 0 && ahead + kSlicesToppedUp * m_checksAhead > wanted)
        return;
    const std::string after = ahead > 0 ? m_memberChecks.LastBegun() : std::string();
    std::vector<std::string> ids;
    // Sized once: grown an id at a time, the vector moved its ids at each
    // doubling, and each larger block had the allocator merge its free
    // small blocks first.
    ids.reserve(wanted - ahead);
    bool found = ahead == 0;
    {
        std::lock_guard<std::mutex> lock(m_workListMutex);
        if (ahead == 0)
            ids.push_back(firstId);
        // The members taken from here on are at the front of the work list,
        // those begun last two to four slices in.
        for (const std::string& id : m_workList) {
            if (ahead + ids.size() >= wanted)
                break;
            if (!found)
                found = id == after;
            else if (id != firstId)
                ids.push_back(id);
        }
    }
    if (ahead == 0)
        m_memberChecks.Begin(std::move(ids));
    else if (found)
        m_memberChecks.Follow(std::move(ids));
}

void CMergeUploadScheduleThread::KeepJoinedSlices(std::vector<std::shared_ptr<CFileSlice>>& joined)
{
    // Looked at as slices join, about once per slice: the ones senders
    // still held then are let go of at a later look, or with this object.
    if (joined.empty())
        return;
    std::lock_guard<std::mutex> lock(m_joinedSlicesMutex);
    m_joinedSlices.insert(m_joinedSlices.end(), std::make_move_iterator(joined.begin()),
                          std::make_move_iterator(joined.end()));
    joined.clear();
    // Out of the record's map nobody takes a joined slice again: once only
    // this list holds one, it ends here.
    m_joinedSlices.erase(
        std::remove_if(m_joinedSlices.begin(), m_joinedSlices.end(),
                       [](const std::shared_ptr<CFileSlice>& slice) { return slice.use_count() == 1; }),
        m_joinedSlices.end());
}

void CMergeUploadScheduleThread::LeaveWorkListIfPlaced(const std::shared_ptr<CUploadFileInfo>& member)
{
    if (!member->IsCreationSliceCompleted())
        return;
    // What the next look at the work list does with a placed member at its
    // front, without looking the member up again.
    std::lock_guard<std::mutex> lock(m_workListMutex);
    if (m_workList.empty() ||
        !member->ReadUniqueId([&](const std::string& id) { return m_workList.front() == id; }))
        return;
    InsertCreationSliceCompletedFileInfo(member);
    m_workList.pop_front();
    if (IsSettled(*member))
        m_manager->Files().EraseFileInfo(member);
}

bool CMergeUploadScheduleThread::AllMembersListed() const
{
    // The rule the job's own end follows (WaitTransferCompleted): the list
    // is marked finished and no announced record is left queued. A job that
    // is stopping is no such end: its producer takes the stopped queue for
    // the end of its files, records still queued, and the record completed
    // now would leave them out of it for good.
    return m_fileInfoList->IsFinishAdditionFile() && !m_manager->IsStopRequested() &&
           !m_manager->IsAdditionFileInfoQueueStopped() && m_manager->GetAdditionFileInfoQueueCount() == 0;
}

void CMergeUploadScheduleThread::FlushLastSlice(const std::shared_ptr<CMergeUploadFileInfo>& record)
{
    // Taken before the last slice is looked at: a sender that finishes it
    // after the look ends the pause below.
    const std::uint64_t ticket = m_scheduleQueue.PauseTicket();
    const std::shared_ptr<CFileSlice> last = record->GetLastFileSlice();
    if (!last) {
        PushCreateFileSlice(std::string());
        return;
    }
    if (!last->IsCreationComplete()) {
        last->IsEnableMerge(true);
        QueueSlice(record, last, record);
        PushCreateFileSlice(std::string());
        return;
    }
    if (last->IsTransferCompleted()) {
        // Once set it stays: a trailing slice of empty members, merged with
        // the sent slice before it, reaches past the record's size, and the
        // coverage test would take the flag back and the completion with it.
        if (!record->IsCreationSliceCompleted())
            record->SetCreationSliceCompleted(record->CheckCreateSliceComplete());
        if (record->CheckSignalAttachFileCompleted()) {
            PushAttachFileCompleted(record->GetUniqueId());
            record->SetCreatingFileSlice(false);
        }
        return;
    }
    // The last slice is being sent: the item waits for a sender to finish a
    // slice instead of going round the queue until then.
    PushCreateFileSlice(std::string());
    if (!m_freeMemoryReturned) {
        // Most of what the job frees (the records of the members sent, their
        // segments) is free by now, and the packer has nothing to do until
        // the slices in flight are sent: their pages go back meanwhile, and
        // the job's own return at its end finds little left to give back.
        m_freeMemoryReturned = true;
        ReturnFreeMemory();
    }
    m_scheduleQueue.WaitForUrgentItem(std::chrono::seconds(1), ticket);
}

void CMergeUploadScheduleThread::CreateFileSlice(const std::shared_ptr<CTolvCURL>& curl,
                                                 const std::shared_ptr<CScheduleItem>& item)
{
    const std::shared_ptr<CMergeUploadFileInfo> record = Record();
    if (!record)
        return;
    if (GetWorkFileInfoCount() < 1) {
        if (AllMembersListed())
            FlushLastSlice(record);
        else if (m_manager->IsRunningCreateFileInfoThread() && !m_manager->IsStopRequested())
            PushCreateFileSlice(std::string());
        return;
    }

    std::shared_ptr<CUploadFileInfo> member;
    const std::uint64_t ticket = m_scheduleQueue.PauseTicket();
    {
        std::unique_lock<std::mutex> creationLock(m_sliceCreationMutex);
        ForgetFinishedSlicedFiles();
        if (record->IsCreatingFileSlice()) {
            // One worker cuts the record at a time: the others wait for it to
            // let go instead of cycling their items through the queue.
            m_scheduleQueue.Push(item);
            creationLock.unlock();
            m_scheduleQueue.WaitForUrgentItem(std::chrono::seconds(1), ticket);
            return;
        }
        record->SetCreatingFileSlice(true);

        const std::string wanted = item->GetUniqueId();
        if (!wanted.empty()) {
            member = LookUp(wanted);
            if (member && member->IsCreatingFileSlice()) {
                m_scheduleQueue.Push(item);
                record->SetCreatingFileSlice(false);
                return;
            }
            if (!member || member->IsCreationSliceCompleted() || member->IsSkip() ||
                member->IsTransferCompleted() || member->IsTransferPass()) {
                PushCreateFileSlice(std::string());
                record->SetCreatingFileSlice(false);
                return;
            }
        } else {
            member = std::dynamic_pointer_cast<CUploadFileInfo>(GetNextFileInfo());
            if (!member) {
                record->SetCreatingFileSlice(false);
                PushCreateFileSlice(std::string());
                creationLock.unlock();
                // Every member is placed: the next item sends the last slice
                // at once. Otherwise a slice finished sending ends the pause.
                if (GetWorkFileInfoCount() > 0)
                    m_scheduleQueue.WaitForUrgentItem(std::chrono::seconds(1), ticket);
                return;
            }
        }
        SetSliceSize(member);
        member->SetCreatingFileSlice(true);
    }

    // The members go into the open slice one after the other within this
    // item: one queue round trip per slice, not per member. Their checks
    // run ahead of them.
    BeginMemberChecks(member);
    while (PackMember(curl, record, member)) {
        member = NextMemberForOpenSlice(record);
        if (!member) {
            PushCreateFileSlice(std::string());
            return;
        }
    }
}

std::shared_ptr<CUploadFileInfo>
CMergeUploadScheduleThread::NextMemberForOpenSlice(const std::shared_ptr<CMergeUploadFileInfo>& record)
{
    if (m_manager->IsTerminate())
        return nullptr;
    // Members the senders are done with are let go of once per slice, by
    // the item that opens it, not once per member.
    std::lock_guard<std::mutex> creationLock(m_sliceCreationMutex);
    if (record->IsCreatingFileSlice())
        return nullptr;
    auto member = std::dynamic_pointer_cast<CUploadFileInfo>(GetNextFileInfo());
    if (!member)
        return nullptr;
    record->SetCreatingFileSlice(true);
    SetSliceSize(member);
    member->SetCreatingFileSlice(true);
    return member;
}

bool CMergeUploadScheduleThread::PackMember(const std::shared_ptr<CTolvCURL>& curl,
                                            const std::shared_ptr<CMergeUploadFileInfo>& record,
                                            const std::shared_ptr<CUploadFileInfo>& member)
{
    CTransferError error(m_propertyData->GetRetryTransferCount(), m_propertyData->GetRetryTransferDelay());
    const auto release = [&] {
        member->SetCreatingFileSlice(false);
        record->SetCreatingFileSlice(false);
        m_scheduleQueue.WakePaused();
    };
    const bool clientIO = !m_propertyData->IsDisableClientIO();
    const bool readsMember = !member->IsFolder() && clientIO;

    // Mostly checked ahead (CheckMember).
    bool opened = false;
    bool modified = false;
    std::string path;
    if (readsMember) {
        CMergeMemberChecks::Answer answer = m_memberChecks.Take(member);
        opened = answer.opened;
        // The version of the member its bytes are sent from is the one it was
        // first placed as, kept with its row, and every slice that carries
        // it (and every read of them) compares it with that: a rewrite of
        // the same size is another version. Checked ahead, the answer may
        // predate what the member remembers now.
        if (opened) {
            member->RememberSourceIdentity(answer.seen);
            modified = member->ChangedFrom(answer.seen);
        } else {
            modified = answer.modified;
        }
        path = std::move(answer.path);
    } else {
        modified = member->CheckModifiedUploadFile();
    }
    if (modified) {
        release();
        if (m_propertyData->IsCancelModifiedUploadFile()) {
            m_manager->SetTransferError(true, error, member);
        } else {
            boost::system::error_code present;
            const bool gone = !boost::filesystem::is_regular_file(
                path.empty() ? boost::filesystem::path(member->GetFilePathUtf8())
                             : boost::filesystem::path(path),
                present);
            FailMember(member, gone, gone ? ENOENT : 0);
            PushCreateFileSlice(std::string());
        }
        return false;
    }

    // The first answer is the open above; a member asked again (after the
    // record's registration) is opened again.
    bool askedBefore = false;
    const auto opens = [&] {
        if (!readsMember)
            return true;
        if (!askedBefore) {
            askedBefore = true;
            return opened;
        }
        CTolvaneFile source;
        const bool open =
            OpenFileAsUser(member->GetFilePath(), O_RDONLY, m_propertyData->GetFileUser(), source);
        source.Close();
        return open;
    };

    // A job that failed registers nothing more.
    if (!record->IsGetFileInfoCompleted() && m_manager->IsTransferError()) {
        release();
        return false;
    }
    if (!record->IsGetFileInfoCompleted()) {
        if (!opens()) {
            if (member->GetOpenFileErrorCount() < 11)
                m_manager->WriteLogLine(LOG_LEVEL_BASIC, member->GetFilePath() + L"\topen File failed");
            else
                FailMember(member, true, 0);
            member->IncOpenFileErrorCount();
            release();
            PushCreateFileSlice(std::string());
            return false;
        }
        std::wstring resumeInfo;
        bool viaWait = false;
        if (!SendGetFileInfo(curl, record, resumeInfo, error, viaWait)) {
            m_manager->WriteLogLine(LOG_LEVEL_BASIC, record->GetFilePath() + L"\tSendGetFileInfo failed");
            if (m_manager->IsTerminate()) {
                release();
                return false;
            }
            // The owner decides for the member that could not start the
            // registration; the record stays unregistered for the next.
            if (!viaWait || !PaceWait(*record, error, ErrorType::GetFileInfo))
                ResolveFailure(member, error, FailedRequest::Registration, nullptr);
            release();
            PushCreateFileSlice(std::string());
            return false;
        }
        m_manager->CallbackInsertFileInfoDB(record);
        record->SetGetFileInfoCompleted(true);
        // Its registration's waits and failures are behind it.
        if (CFileRetryGates* const gates = Gates())
            gates->Forget(record->GetUniqueId());
    }

    if (m_manager->CallbackTransferSkip(member))
        member->SetSkip(true);
    if (member->IsSkip()) {
        PushTransferSkip(member->GetUniqueId());
        member->SetCreationSliceCompleted(true);
        release();
        PushCreateFileSlice(std::string());
        return false;
    }

    if (!opens()) {
        FailMember(member, true, 0);
        release();
        PushCreateFileSlice(std::string());
        return false;
    }

    bool placed = false;
    std::vector<std::shared_ptr<CFileSlice>> joined;
    // The path goes with the segment: the check's copy, not a new one.
    const std::shared_ptr<CMergeFileSlice> slice =
        record->InsertFileSlice(member, placed, &joined, std::move(path));
    KeepJoinedSlices(joined);
    if (slice && slice->IsEnableMerge()) {
        m_checksAhead =
            std::min<std::size_t>(kMembersPerSlice, slice->GetSubMergeFileSlicesCount() + kChecksMargin);
        QueueSlice(record, slice, member);
        LeaveWorkListIfPlaced(member);
        release();
        return false;
    }
    if (member->CheckCreateSliceComplete()) {
        member->SetCreationSliceCompleted(true);
        m_manager->CallbackInsertFileInfoDB(member);
        LeaveWorkListIfPlaced(member);
    }
    release();
    // The slice stays open: the caller goes on with the next member, or
    // gives the item back when there is none to take now.
    return true;
}
