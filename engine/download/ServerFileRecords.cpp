/*
 * Turns a server's JSON record into a file of the job and slices for its schedule. Read looks the
 * file up by its id, has CreateRecord insert it when it is new, and counts its bytes before
 * ApplySlices hands over any slice. Records for the same file may come repeatedly, each listing
 * slices, so every step compares with what the job holds already. Folders and empty files, which
 * have no bytes to list, get a placeholder slice at the end.
 */
#include "engine/download/ServerFileRecords.h"

#include <algorithm>

#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/filemodel/DecryptFileSlice.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadFileSlice.h"
#include "engine/filemodel/DownloadPathCheck.h"

namespace server_file_record {

namespace {

// A missing member reads as 0, which for "sliceSize" means that the slice is skipped.
std::uint64_t Unsigned(const WValue& object, const wchar_t* name)
{
    return static_cast<std::uint64_t>(JsonValueToUIntmax_t(JsonMember(object, name), 0));
}

std::wstring RecordText(const WValue& object, const wchar_t* name)
{
    return JsonValueToWideString(JsonMember(object, name), std::wstring());
}

void Log(CDownloadManagerThread& job, const std::wstring& what)
{
    job.WriteLogLine(LOG_LEVEL_BASIC, L"ServerFileRecord\t" + what);
}

// Returns null for a refused name; the caller then reports the record as not created.
std::shared_ptr<CDownloadFileInfo> CreateRecord(CDownloadManagerThread& job, const WValue& record,
                                                Reader reader, bool retryMode)
{
    const CPropertyDataBase& settings = *job.GetPropertyData();
    const std::wstring name = RecordText(record, L"printFileName");
    std::wstring folder = RecordText(record, L"subFolder");
    // Done before the check, so that the check and the inserted record see the same folder with
    // one kind of separator.
    std::replace(folder.begin(), folder.end(), L'\\', L'/');
    if (!IsSafeDownloadFileName(name) || !IsSafeDownloadFolderName(folder)) {
        // Nothing is written for a name that leaves the download folder; the
        // job must not end as if every file had arrived.
        Log(job, L"unsafe name refused\t" + folder + L"\t" + name);
        job.IsTransferErrorAndSkipFile(true);
        return nullptr;
    }
    const bool encrypted = JsonValueToInt(JsonMember(record, L"encrypt"), 0) == 1;
    // Static, so that the reference chosen below does not depend on a local. Anything but an
    // object in "yelInfo" is passed on as this empty value.
    static const WValue kNoValue;
    const WValue& yelInfo = JsonMember(record, L"yelInfo");
    const bool compress =
        JsonValueToBool(JsonMember(record, reader == Reader::Producer ? L"isCompress" : L"compress"), false);
    return job.InsertDownloadFileInfo(
        encrypted ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN, RecordText(record, L"downloadUrl"),
        std::wstring(), name, Unsigned(record, L"fileSize"),
        JsonValueToString(JsonMember(record, L"fileId"), std::string()), false, job.GetDownloadPath(), folder,
        JsonValueToBool(JsonMember(record, L"isFolder"), false), yelInfo.IsObject() ? yelInfo : kNoValue,
        std::string(), JsonValueToString(JsonMember(record, L"boxId"), std::string()), compress, true,
        settings.GetCryptKey(), settings.GetCryptIV(), false, retryMode);
}

// Sorts each listed slice by its start offset into one of three cases: unknown to the file and
// created, held but not yet finished and queued again, or done and left alone.
void ApplySlices(CDownloadManagerThread& job, const std::shared_ptr<CDownloadFileInfo>& file,
                 const WValue& slices)
{
    if (!slices.IsArray())
        return;
    for (const WValue& entry : slices.GetArray()) {
        if (!entry.IsObject()) {
            Log(job, file->GetFileName() + L"\ta slice that is no object skipped");
            continue;
        }
        const std::uint64_t start = Unsigned(entry, L"startOffset");
        const std::uint64_t size = Unsigned(entry, L"sliceSize");
        // Must come before the end offset is computed: with start 0 and size 0, start + size - 1
        // would wrap around to the largest 64-bit value.
        if (size == 0) {
            Log(job, file->GetFileName() + L"\ta slice of no byte skipped at " + std::to_wstring(start));
            continue;
        }
        // A repeated record may list slices that have arrived; queuing them would fetch their
        // bytes twice.
        if (file->IsFileSliceTransferCompleted(start))
            continue;
        const std::wstring integrityType = RecordText(entry, L"integrityType");
        const std::wstring integrityValue = RecordText(entry, L"integrityValue");
        const std::shared_ptr<CFileSlice> existing = file->GetFileSliceFromStartOffset(start);
        const auto held = std::dynamic_pointer_cast<CDownloadFileSlice>(existing);
        if (!existing) {
            std::shared_ptr<CDownloadFileSlice> slice;
            // The slice's type decides how its bytes are treated, so it has to match the file's
            // mode from the start.
            if (file->IsCrypt())
                slice = std::make_shared<CDecryptFileSlice>();
            else
                slice = std::make_shared<CDownloadFileSlice>();
            slice->SetTransferStartOffset(start);
            // The end offset is inclusive: start 1048576 with size 1048576 ends at 2097151.
            slice->SetTransferEndOffset(start + size - 1);
            slice->SetIntegrityType(integrityType);
            slice->SetIntegrityValue(integrityValue);
            job.Files().InsertFileSlice(file->GetUniqueId(), slice);
        } else if (held && !held->IsTransferCompleted() && !held->IsCreationComplete()) {
            // The server lists the slice again, so the newer integrity data replaces the old
            // before the slice is queued. The file already has the slice, hence a push and no
            // second insert.
            held->SetIntegrityType(integrityType);
            held->SetIntegrityValue(integrityValue);
            job.Files().PushCreateFileSlice(file->GetUniqueId(), held);
        }
    }
}

} // namespace

bool Read(CDownloadManagerThread& job, const WValue& record, Reader reader, bool retryMode)
{
    if (!record.IsObject()) {
        Log(job, L"a file record that is no object skipped");
        // True, because false is kept for a new file that could not be created.
        return true;
    }
    const std::string fileId = JsonValueToString(JsonMember(record, L"fileId"), std::string());
    // A record without an id is not looked up and goes the way of a new file. The cast also gives
    // null for a file of another type.
    auto file = fileId.empty()
                    ? nullptr
                    : std::dynamic_pointer_cast<CDownloadFileInfo>(job.Files().GetFileInfo(fileId));
    if (!file) {
        // Retry mode is passed on for the producer alone; a file announced by command is created
        // as an ordinary one.
        file = CreateRecord(job, record, reader, retryMode && reader == Reader::Producer);
        if (!file)
            return false;
        const std::uint64_t size = file->GetFileSize();
        if (reader == Reader::Command) {
            job.IncTotalBytes(size);
            // Bytes held from before count as transferred and as excluded: a file of 100 bytes
            // with 40 held adds 100 to the total and 40 to each of the other two.
            const std::uint64_t held = file->IsTransferCompleted() ? size : file->GetTransferBytes();
            job.IncExcludeTransferBytes(held);
            job.IncTransferTotalBytes(held);
        } else if (!retryMode) {
            // In retry mode the total stays as it is, since the file's size went into it when the
            // file was first reported.
            job.IncTotalBytes(size);
        }
        // Creation can find the file complete already. No slice will then pass through the threads
        // to report it, so the completion is posted here.
        if (file->IsTransferCompleted()) {
            job.PostTransferCompleted(true);
            job.Files().PushCreateFileSlice();
            return true;
        }
    }
    if (file->IsTransferCompleted())
        return true;
    ApplySlices(job, file, JsonMember(record, L"slice"));
    // Tested after the listed slices are applied; the count of 0 keeps a repeated record from
    // adding a second placeholder.
    if ((file->IsFolder() || file->GetFileSize() == 0) && file->GetFileSliceCount() == 0) {
        // Nothing to fetch, yet the folder or the empty file must be made
        // and the file counted as done: one slice of no byte carries it
        // through the schedule and the slice threads.
        std::shared_ptr<CDownloadFileSlice> slice;
        if (file->IsCrypt())
            slice = std::make_shared<CDecryptFileSlice>();
        else
            slice = std::make_shared<CDownloadFileSlice>();
        slice->SetTransferStartOffset(0);
        // Set directly, as the inclusive formula used for listed slices has no value for an empty
        // range at 0.
        slice->SetTransferEndOffset(0);
        job.Files().InsertFileSlice(file->GetUniqueId(), slice);
    }
    return true;
}

} // namespace server_file_record
