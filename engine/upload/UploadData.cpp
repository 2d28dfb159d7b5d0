#include "engine/upload/UploadData.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <curl/curl.h>

#include "common/util/Clock.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferManagerBaseThread.h"

CUploadData::CUploadData(CTransferManagerBaseThread* job, std::shared_ptr<CTolvCURL> curl,
                         std::shared_ptr<CUploadFileInfo> file, std::shared_ptr<CFileSlice> slice,
                         std::shared_ptr<CUploadTransferItem> item, bool disableClientIO)
    : m_job(job), m_file(std::move(file)), m_item(std::move(item)), m_slice(std::move(slice)),
      m_curl(std::move(curl)), m_disableClientIO(disableClientIO)
{
}

std::int64_t CUploadData::GetBuffer(unsigned char* buffer, std::int64_t size)
{
    if (size <= 0)
        return 0;
    if (m_disableClientIO) {
        std::memset(buffer, 0, static_cast<std::size_t>(size));
        return size;
    }
    if (!m_item)
        return 0;
    CTolvaneFile file = m_item->GetFileHandle();
    if (!file.IsOpen())
        return 0;
    const std::int32_t read = file.Read(buffer, static_cast<std::uint32_t>(std::min<std::int64_t>(
                                                    size, std::numeric_limits<std::int32_t>::max())));
    if (read < 0) {
        m_failedFile = true;
        return -1;
    }
    return read;
}

std::int64_t CUploadData::BodyLength() const
{
    if (!m_file || !m_item || m_file->GetFileSize() == 0)
        return 0;
    return static_cast<std::int64_t>(m_item->GetTransferEndOffset() - m_item->GetTransferStartOffsset() + 1);
}

void CUploadData::SetSourceChanged()
{
    m_failedFile = true;
    if (m_item)
        m_item->SetSourceChanged();
}

bool CUploadData::SourceUnchanged() const
{
    if (m_disableClientIO || !m_file || !m_item || m_file->IsFolder() || !m_item->ReadsSource())
        return true;
    const CTolvaneFile file = m_item->GetFileHandle();
    return !file.IsOpen() || !m_file->CheckModifiedUploadFile(file.Descriptor());
}

bool CUploadData::IsTerminate() const
{
    return m_job != nullptr && m_job->IsTerminate();
}

bool CUploadData::IsTransferError() const
{
    return m_job != nullptr && m_job->IsTransferError();
}

void CUploadData::IncWrittenSize(std::int64_t n)
{
    m_writtenSize += n;
    // A passed file was counted whole when it was passed: what its slices
    // still send adds nothing more to the job's bytes.
    if (m_job != nullptr && n > 0 && !(m_file && m_file->IsTransferPass()))
        m_job->IncTransferTotalBytes(static_cast<std::uint64_t>(n));
}

void CUploadData::PushTransferringId(const std::string& uniqueId)
{
    if (m_job != nullptr)
        m_job->PushTransferringId(uniqueId);
}

void CUploadData::IncTransferringThread()
{
    if (m_job != nullptr)
        m_job->IncTransferringThreadCount();
}

void CUploadData::SetTransferringStatusId()
{
    if (m_job != nullptr)
        m_job->CallbackTransferStatusId(TRANSFER_STATUS_ID_TRANSFERRING);
}

std::size_t Upload(char* buffer, std::size_t size, std::size_t count, void* data)
{
    auto* upload = static_cast<CUploadData*>(data);
    if (upload == nullptr || upload->IsTerminate() || upload->IsTransferError())
        return CURL_READFUNC_ABORT;
    const std::size_t room = size * count;
    if (room == 0)
        return 0;
    const std::shared_ptr<CUploadFileInfo> file = upload->GetUploadFileInfo();
    const std::shared_ptr<CUploadTransferItem> item = upload->GetTransferItem();
    const std::shared_ptr<CFileSlice> slice = upload->GetFileSlice();
    if (!file || !item || !slice)
        return CURL_READFUNC_ABORT;

    std::int64_t read = 0;
    const std::int64_t length = upload->BodyLength();
    if (length != 0) {
        const std::int64_t want =
            std::min<std::int64_t>(std::max<std::int64_t>(length - slice->GetTotalTransferBytes(), 0),
                                   static_cast<std::int64_t>(room));
        read = upload->GetBuffer(reinterpret_cast<unsigned char*>(buffer), want);
        if (read < 0)
            return CURL_READFUNC_ABORT;
        // The source ended before the slice did: it shrank (another version
        // of it, which fails the file alone as a change met at a cut does),
        // or an encrypted copy came up short. Sending less than the slice
        // would store a corrupt file as complete.
        if (read == 0 && want > 0) {
            if (upload->SourceUnchanged())
                upload->SetFailedFile();
            else
                upload->SetSourceChanged();
            return CURL_READFUNC_ABORT;
        }
        // The slice's last bytes are read: a source changed since its
        // identity was taken (before this read or during it, and a slice sent
        // again is read again) gave bytes of another version, which the
        // server must not take as the slice.
        if (slice->GetTotalTransferBytes() + read >= length && !upload->SourceUnchanged()) {
            upload->SetSourceChanged();
            return CURL_READFUNC_ABORT;
        }
    }
    if (!upload->IsStartTransfer()) {
        upload->PushTransferringId(item->GetUniqueId());
        upload->IncTransferringThread();
        upload->SetTransferringStatusId();
        slice->SetStartTransferTime(CTolvClock::SteadyNow());
        // Set here, with the count it pairs with: the request code takes the
        // count back by this flag, also after an abort below.
        upload->SetStartTransfer(true);
    }
    if (upload->IsTerminate())
        return CURL_READFUNC_ABORT;
    slice->SetTransferStart(true);
    slice->IncTransferBytes(read);
    slice->IncTotalTransferBytes(read);
    file->IncTransferBytes(static_cast<std::uint64_t>(read));
    upload->IncWrittenSize(read);
    return static_cast<std::size_t>(read);
}
