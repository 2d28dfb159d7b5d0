#include "engine/download/DownloadTransferThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/thread/exceptions.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/download/ChunkPool.h"
#include "engine/download/ChunkWindow.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/download/DownloadRequests.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/http/UrlText.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferServerRequest.h"

using namespace download_request;

namespace {

constexpr std::size_t kAbortTransfer = 0x10000000;
constexpr int kMissingSliceLimit = 9;
// Blocks a session may have filled or be filling before the writer has
// written them: enough that the writer never runs dry, few enough that a
// network faster than the disk does not fill the job's write buffer.
constexpr std::size_t kReceiveWindowBlocks = 4;
// The blocks all sessions of a job hold at most: a job of more than 16
// sessions gives each fewer (one at least), so that its chunks stay near
// 16 MiB however many sessions it runs.
constexpr std::size_t kJobWindowBlocks = 16 * kReceiveWindowBlocks;

std::size_t ReceiveWindowBlocks(std::int32_t sessions)
{
    const std::size_t share =
        kJobWindowBlocks / static_cast<std::size_t>(std::max<std::int32_t>(sessions, 1));
    return std::clamp<std::size_t>(share, 1, kReceiveWindowBlocks);
}
// libcurl's receive buffer for range bodies. Its default (16 KiB) costs a
// poll, a receive and a write call-back per 16 KiB, a quarter of the calls
// at 64 KiB; a larger buffer no longer stays in the processor's cache
// between the receive and the copy into the chunk, and costs more than the
// calls it saves.
constexpr std::int32_t kReceiveBufferBytes = 64 * 1024;

// The text with the query of every web address in it cut off: a pre-signed
// URL named in a reply (plain or inside JSON) is logged without its signature.
std::wstring WithoutUrlQueries(const std::wstring& text)
{
    std::wstring shown;
    std::wstring::size_type position = 0;
    for (;;) {
        const std::wstring::size_type address = text.find(L"http", position);
        if (address == std::wstring::npos) {
            shown.append(text, position, std::wstring::npos);
            return shown;
        }
        std::wstring::size_type end = text.find_first_of(L" \t\r\n\"'<>", address);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring::size_type question = text.find(L'?', address);
        const std::wstring::size_type kept = question < end ? question : end;
        shown.append(text, position, kept - position);
        position = end;
    }
}

bool IsMissingSliceAnswer(const std::wstring& body)
{
    return body == L"The slice does not exist" || body == L"The slice is not valid";
}

// The form of the session's fetches: the session's handle and local
// address, the receive rate capped, no transfer-server "Accept" or
// "Cache-Control".
void UseSession(TransferServerVerb& verb, const std::shared_ptr<CTolvCURL>& curl,
                const std::wstring& localAddress)
{
    verb.handle = curl;
    verb.setup = TransferServerVerb::HandleSetup::Session;
    verb.receives = true;
    verb.localAddress = localAddress;
    verb.headers.accept = false;
    verb.headers.noCache = false;
}

// The receiver of one range fetch: a new sink for every attempt, whose
// gathered bytes go to the writer once the exchange has ended.
class RangeReceiver {
public:
    RangeReceiver(CDownloadManagerThread& manager, CChunkWindow& window,
                  std::shared_ptr<CDownloadFileInfo> file, std::shared_ptr<CDownloadFileSlice> slice,
                  std::shared_ptr<CTransferItem> item, std::string charset, std::uint64_t expected,
                  bool checkLength)
        : m_manager(manager), m_window(window), m_file(std::move(file)), m_slice(std::move(slice)),
          m_item(std::move(item)), m_charset(std::move(charset)), m_expected(expected),
          m_checkLength(checkLength)
    {
    }

    // The fetch of a range: its bytes into this receiver, its outcome (a
    // failed exchange, a reply that is no 2xx) read by the caller.
    TransferServerVerb Verb(const std::wstring& url, const std::shared_ptr<CTolvCURL>& curl,
                            const std::wstring& localAddress)
    {
        TransferServerVerb verb;
        verb.url = url;
        verb.sendsPagePostData = false;
        UseSession(verb, curl, localAddress);
        verb.dataSink = [this] {
            m_sink = std::make_unique<CDownloadData>(&m_manager, m_window, m_file, m_slice, m_item, m_charset,
                                                     m_expected, m_checkLength);
            if (m_total)
                m_sink->ExpectTotal(*m_total);
            if (m_checksValidator)
                m_sink->ChecksValidator();
            m_sink->SentIfRange(m_ifRange);
            m_sink->AskedUnder(m_asked);
            if (m_start)
                m_sink->ExpectStart(*m_start);
            return TransferServerVerb::DataSink{m_sink.get(), Download};
        };
        verb.endsAfterExchange = [this] {
            const bool kept = m_sink->Flush();
            if (m_sink->IsStartTransfer())
                m_manager.DecTransferringThreadCount();
            return !kept; // the job stops
        };
        verb.quietTransportFailure = [] { return true; };
        verb.fillsError = false;
        verb.judgesReply = false;
        verb.unjudgedCodeLogged = false;
        verb.lines.httpFailure = [](const std::wstring&, std::int32_t) { return std::wstring(); };
        return verb;
    }

    // Every attempt's reply must name this whole size in its Content-Range.
    void ExpectTotal(std::uint64_t size) { m_total = size; }
    // Every attempt's reply is held to the file's validator.
    void ChecksValidator() { m_checksValidator = true; }
    // The first byte the attempt under way asks with its Range (none: no
    // Range is sent).
    void AsksFrom(std::optional<std::uint64_t> first) { m_start = first; }
    // The attempt under way asked its range If-Range.
    void SentIfRange(bool sent, const std::wstring& asked)
    {
        m_ifRange = sent;
        m_asked = asked;
        if (m_sink) {
            m_sink->SentIfRange(sent);
            m_sink->AskedUnder(asked);
        }
    }

    // The last attempt's sink; null when no exchange took place.
    const CDownloadData* Sink() const { return m_sink.get(); }

private:
    CDownloadManagerThread& m_manager;
    CChunkWindow& m_window;
    std::shared_ptr<CDownloadFileInfo> m_file;
    std::shared_ptr<CDownloadFileSlice> m_slice;
    std::shared_ptr<CTransferItem> m_item;
    std::string m_charset;
    std::uint64_t m_expected;
    bool m_checkLength;
    std::optional<std::uint64_t> m_total;
    bool m_checksValidator = false;
    std::optional<std::uint64_t> m_start;
    bool m_ifRange = false;
    std::wstring m_asked;
    std::unique_ptr<CDownloadData> m_sink;
};

bool ContentLength(const CResponseData& reply, std::uint64_t& length)
{
    std::wstring text = reply.GetHeader(L"Content-Length");
    boost::algorithm::trim(text);
    return ParseDecimal(text, length);
}

// The numbers of the reply's Content-Range (none set without one).
ContentRangeParts ContentRangeOf(const CResponseData& reply)
{
    ContentRangeParts parts;
    ParseContentRange(reply.GetHeader(L"Content-Range"), parts);
    return parts;
}

// One finished exchange of a slice fetch, for the failure and success paths
// that the ranged GET and the relay post share.
struct SliceExchange {
    CDownloadManagerThread& manager;
    const std::shared_ptr<CDownloadFileInfo>& file;
    const std::shared_ptr<CDownloadFileSlice>& slice;
    const CDownloadData& sink;
    std::wstring url;         // as logs show it
    std::wstring range;       // "\tstartOffset: ..\tendOffset: .."
    std::wstring requestText; // head of the HTTP-log entry
    std::wstring function;    // "getFileSlice" or "getViaFileSlice"
    std::uint64_t expected;
    bool logPartial; // the cut-off line is logged
};

// The file and the slice into the transfer's stores. A slice the writer has
// completed was stored by the writer before it was reported; stored again
// from here it could be read while the file merges it with its completed
// neighbours, and a row with the offsets of one and the byte count of the
// other makes a resumed run fetch the slice again.
void StoreProgress(const SliceExchange& x)
{
    x.manager.CallbackInsertFileInfoDB(x.file);
    if (!x.slice->IsTransferCompleted())
        x.manager.CallbackInsertFileSliceDB(x.file, x.slice);
}

// The transport error of a slice fetch, its lines written.
void FillTransportError(const SliceExchange& x, CURLcode result, const std::wstring& message,
                        const std::wstring& bodyText, CTransferError& error)
{
    x.manager.WriteLogLine(LOG_LEVEL_BASIC,
                           x.url + x.range + L"\t" + message + L"\t" + x.function + L" Failed");
    x.manager.WriteLogDump(LOG_LEVEL_HTTP, x.requestText + x.sink.GetResponseMessage() + bodyText);
    error.SetErrorType(ErrorType::Curl);
    error.SetTitle(x.manager.GetString(L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL"));
    error.SetStatusCode(static_cast<std::int32_t>(result));
    error.SetErrorMessage(message);
    error.SetResponse(message);
    error.SetConfirm(true);
    error.SetFilename(x.file->GetFileName());
    error.SetUniqueId(x.file->GetUniqueId());
    error.SetUrl(x.url);
    error.SetFilePath(x.file->GetNewFileName());
    error.SetErrorFunction(x.function);
}

// A failed exchange: progress stored; true (nothing more to do) when the job
// stops; a transfer of the announced length cut off after some of its bytes
// goes on quietly from where it stopped; anything else, a cut that brought
// no byte too, fills the transport error and counts as a failed attempt.
bool FailedExchange(const SliceExchange& x, CURLcode result, CTransferError& error, bool& retry)
{
    StoreProgress(x);
    if (x.manager.IsTerminate() || x.manager.IsTransferError())
        return true;
    std::wstring message = CTolvCURL::GetErrorMessage(result);
    std::wstring bodyText = x.sink.GetResponseData();
    std::uint64_t announced = 0;
    const bool hasLength = ContentLength(x.sink, announced);
    const std::wstring failedLine = x.url + x.range + L"\t" + message + L"\t" + x.function + L" Failed\r\n";
    // A provisional size gives nothing to compare a length with.
    const bool lengthKnown = !x.file->IsTempFileSize();
    if (x.sink.IsFileChanged()) {
        // Fetched on, it would join two versions of the file. A file that
        // changed once is fetched again from its start once its ranges are
        // in (the writer starts it over); a range asked under the version
        // it replaced is asked again. An encrypted file's chaining state
        // cannot be started over from here: it fails as one that changed
        // again does.
        const CFileValidators::Served served = x.sink.GetServed();
        if (served == CFileValidators::Served::Stale ||
            (served == CFileValidators::Served::Changed && !x.file->IsCrypt())) {
            x.manager.WriteLogLine(LOG_LEVEL_BASIC, x.url + x.range +
                                                        L"\tthe file changed on the server: asked again\t" +
                                                        x.function + L" Failed");
            retry = true;
            return false;
        }
        // Failed as changed, the file may start over once more when it is
        // sent again: its row counts no restart then.
        if (served == CFileValidators::Served::ChangedAgain)
            x.file->SetValidatorRestarts(0);
        FillTransportError(
            x, result,
            served == CFileValidators::Served::ChangedAgain
                ? L"The file changed on the server again while it was downloaded from its start"
                : L"The file changed on the server while it was downloaded",
            x.sink.GetResponseMessage(), error);
        error.SetConfirm(false);
        return false;
    }
    if (x.sink.IsRangeNotAnswered()) {
        // Told as what it is, never as a file that changed; a retry may
        // reach a server that answers ranges.
        FillTransportError(x, result, L"Content-Length Error: the server did not answer the range requested",
                           L"Orignal Content-Length : " + UnsignedText(x.expected) +
                               L"\tRecieve Content-Length : " + x.sink.GetHeader(L"Content-Length"),
                           error);
        return false;
    }
    if (const std::optional<std::uint64_t> served = x.sink.GetServerSize()) {
        // No retry brings the bytes the request named: the file fails,
        // naming both sizes, rather than end short (or long) as complete.
        message = L"Content-Length Error: the server's file has " + UnsignedText(*served) +
                  L" bytes, the request named " + UnsignedText(x.file->GetFileSize());
        FillTransportError(x, result, message, x.sink.GetHeader(L"Content-Range"), error);
        error.SetConfirm(false);
        return false;
    }
    if (const std::optional<std::uint64_t> served = x.sink.GetServedStart()) {
        message = L"Content-Range Error";
        bodyText = L"Asked from byte " + UnsignedText(x.sink.GetAskedStart().value_or(0)) +
                   L"\tServed from byte " + UnsignedText(*served);
    } else if (lengthKnown && (x.sink.IsContentLengthMismatch() || x.sink.IsOverLength() ||
                               (hasLength && announced != x.expected))) {
        message = L"Content-Length Error";
        bodyText = L"Orignal Content-Length : " + UnsignedText(x.expected) + L"\tRecieve Content-Length : " +
                   x.sink.GetHeader(L"Content-Length");
    } else if (hasLength && result == CURLE_PARTIAL_FILE && x.sink.GetReceivedLength() > 0) {
        if (x.logPartial)
            x.manager.WriteLog(LOG_LEVEL_BASIC, failedLine, LOG_FLAG_TIME);
        retry = true;
        return false;
    }
    FillTransportError(x, result, message, bodyText, error);
    return false;
}

// The end mark of a provisional-size slice (or of a slice whose bytes are
// all here): one empty chunk and its command.
void PushEndMark(CDownloadManagerThread& manager, const std::shared_ptr<CDownloadFileInfo>& file,
                 const std::shared_ptr<CDownloadFileSlice>& slice)
{
    slice->PushDownloadBuffer(std::shared_ptr<unsigned char[]>(), 0);
    manager.PushFileWriteCommand(file->GetUniqueId(), 0);
}

// A 2xx reply: a body shorter than the range is fetched on (retry) when it
// brought bytes, its progress stored, and is a failed attempt when it
// brought none; else the slice is wholly pushed. A plain slice of known
// size is then stored by the writer once written, with the others it
// writes meanwhile; a store from here too would cost every slice two more
// transactions and tell a resumed run nothing the writer's row does not.
// Provisional-size and encrypted slices complete on other paths, which
// count on this store.
bool SucceededExchange(const SliceExchange& x, const std::wstring& head, CTransferError& error, bool& retry)
{
    const bool tempSize = x.file->IsTempFileSize();
    const bool shortBody = !tempSize && x.sink.GetReceivedLength() < x.expected;
    if (shortBody || tempSize || x.file->IsCrypt())
        StoreProgress(x);
    if (shortBody && x.sink.GetReceivedLength() == 0) {
        FillTransportError(x, CURLE_PARTIAL_FILE, CTolvCURL::GetErrorMessage(CURLE_PARTIAL_FILE),
                           L"short body", error);
        return false;
    }
    if (shortBody) {
        // The body ended short without a transport error (no
        // Content-Length): fetch the rest, as for a cut-off transfer.
        x.manager.WriteLogLine(LOG_LEVEL_BASIC,
                               x.url + x.range + L"\tshort body\t" + x.function + L" Failed");
        retry = true;
        return false;
    }
    x.slice->SetEndTransferTime(CTolvClock::SteadyNow());
    x.slice->IsPushComplete(true);
    // The writer finds the end of a provisional-size file by this mark.
    if (tempSize)
        PushEndMark(x.manager, x.file, x.slice);
    x.manager.WriteLogLine(LOG_LEVEL_BASIC,
                           head + L"\t" + x.url + x.range + L"\t" + x.function + L" Completed");
    x.manager.WriteLogDump(LOG_LEVEL_HTTP, x.requestText + x.sink.GetResponseMessage());
    return true;
}

} // namespace

// ---- the sink ----

CDownloadData::CDownloadData(CDownloadManagerThread* manager, CChunkWindow& window,
                             std::shared_ptr<CDownloadFileInfo> file,
                             std::shared_ptr<CDownloadFileSlice> slice, std::shared_ptr<CTransferItem> item,
                             const std::string& charset, std::uint64_t expectedLength, bool checkLength)
    : CResponseData(charset, false), m_manager(manager), m_window(window), m_file(std::move(file)),
      m_slice(std::move(slice)), m_item(std::move(item)), m_expected(expectedLength),
      m_checkLength(checkLength), m_uniqueId(m_item->GetUniqueId())
{
}

CDownloadData::~CDownloadData()
{
    // Normally flushed right after the request; never lose taken bytes.
    Flush();
}

bool CDownloadData::IsTerminate() const
{
    return m_manager->IsTerminate();
}

bool CDownloadData::IsTransferError() const
{
    return m_manager->IsTransferError();
}

std::size_t CDownloadData::Take(const char* data, std::size_t count)
{
    if (!IsResponseOK()) {
        AddResponseData(data, count);
        return count;
    }
    if (IsTerminate() || IsTransferError())
        return kAbortTransfer;
    if (!m_started && m_checksValidator) {
        // Served under another validator than the file's first reply, or
        // whole against a range asked If-Range under another than its own:
        // the file changed on the server, and its bytes would not fit those
        // already written.
        std::wstring validator = GetHeader(L"ETag");
        if (validator.empty())
            validator = GetHeader(L"Last-Modified");
        boost::algorithm::trim(validator);
        CFileValidators& validators = m_manager->Validators();
        m_served = validators.Check(m_uniqueId, m_asked, validator, m_ifRange && GetStatusCode() == 200);
        if (m_served != CFileValidators::Served::Same)
            return kAbortTransfer;
        // On the record before its bytes reach the writer, whose stores of
        // them write the file's row first: no stored slice outlives the
        // validator it was fetched under.
        const std::wstring started = validators.Started(m_uniqueId);
        if (m_file->GetValidator() != started)
            m_file->SetValidator(started);
        const std::int64_t restarts = validators.Restarts(m_uniqueId);
        if (m_file->GetValidatorRestarts() != restarts)
            m_file->SetValidatorRestarts(restarts);
    }
    if (!m_started && m_askedStart && GetStatusCode() == 200) {
        // The whole file for a range of part of it, of the version asked: a
        // server that does not answer ranges. Its bytes from the file's
        // start would be written where the range's go.
        std::uint64_t announced = 0;
        if (*m_askedStart != 0 || (ContentLength(*this, announced) && announced != m_expected)) {
            m_rangeNotAnswered = true;
            return kAbortTransfer;
        }
    }
    if (!m_started && m_askedStart && GetStatusCode() == 206) {
        // Bytes of another range than asked would be written where the
        // asked ones go.
        const std::optional<std::uint64_t> first = ContentRangeOf(*this).first;
        if (first && *first != *m_askedStart) {
            m_servedStart = first;
            return kAbortTransfer;
        }
    }
    if (!m_started && m_checkLength) {
        // A file of another size than the request named: neither cut
        // short nor padded under the named size.
        const std::optional<std::uint64_t> total = ContentRangeOf(*this).total;
        if (m_total && total && *total != *m_total) {
            m_serverSize = total;
            return kAbortTransfer;
        }
        std::uint64_t announced = 0;
        if (ContentLength(*this, announced) && announced != m_expected) {
            m_lengthMismatch = true;
            return kAbortTransfer;
        }
    }
    // A body longer than the range (a server that ignored it) must not spill
    // into the bytes of the next slice.
    if (m_checkLength && m_received + count > m_expected) {
        m_overLength = true;
        m_rangeNotAnswered = m_askedStart && GetStatusCode() == 200;
        return kAbortTransfer;
    }
    if (!m_started) {
        m_manager->PushTransferringId(m_uniqueId);
        m_manager->IncTransferringThreadCount();
        m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_TRANSFERRING);
        m_slice->SetStartTransferTime(CTolvClock::SteadyNow());
        m_slice->SetTransferStart(true);
        m_started = true;
        // The file's ranges that waited for a reply with bytes go on.
        m_manager->FileBroughtBytes(m_uniqueId);
    }
    std::size_t taken = 0;
    while (taken < count) {
        if (!m_chunk) {
            // A range's last bytes get a block of their own size, so that
            // many small files do not each hold a whole pool block.
            const std::size_t blockSize = m_manager->GetChunkPool()->BlockSize();
            const std::uint64_t rest = m_checkLength ? m_expected - m_received : blockSize;
            if (rest >= blockSize) {
                m_chunk = m_window.Get([this] { return IsTerminate() || IsTransferError(); });
                if (!m_chunk && (IsTerminate() || IsTransferError()))
                    return kAbortTransfer;
            }
            if (m_chunk) {
                m_chunkSize = blockSize;
            } else {
                m_chunkSize = std::max<std::size_t>(static_cast<std::size_t>(rest), 1);
                m_chunk.reset(new unsigned char[m_chunkSize]);
            }
            m_chunkFill = 0;
        }
        const std::size_t part = std::min(count - taken, m_chunkSize - m_chunkFill);
        std::memcpy(m_chunk.get() + m_chunkFill, data + taken, part);
        m_chunkFill += part;
        m_received += part;
        taken += part;
        if (m_chunkFill == m_chunkSize && !Flush())
            return kAbortTransfer;
    }
    return count;
}

bool CDownloadData::Flush()
{
    if (m_chunkFill == 0)
        return true;
    // A stopping job writes nothing more; a later run fetches these bytes
    // again from what was written.
    if (IsTerminate() || IsTransferError()) {
        m_chunk.reset();
        m_chunkSize = 0;
        m_chunkFill = 0;
        return false;
    }
    const auto length = static_cast<std::int64_t>(m_chunkFill);
    m_slice->PushDownloadBuffer(std::move(m_chunk), length);
    m_manager->PushFileWriteCommand(m_uniqueId, length);
    m_chunk.reset();
    m_chunkSize = 0;
    m_chunkFill = 0;
    return true;
}

std::size_t Download(char* data, std::size_t size, std::size_t count, void* record)
{
    return static_cast<CDownloadData*>(record)->Take(data, size * count);
}

// ---- the session ----

CDownloadTransferThread::CDownloadTransferThread(int index, CTransferManagerBaseThread* manager,
                                                 std::shared_ptr<CPropertyDataBase> settings,
                                                 std::shared_ptr<CFileInfoList> fileInfoList,
                                                 CTransferQueue* transferQueue)
    : CTransferBaseThread(index, manager, std::move(settings), std::move(fileInfoList), transferQueue),
      m_window(static_cast<CDownloadManagerThread*>(manager)->GetChunkPool(),
               ReceiveWindowBlocks(m_propertyData ? m_propertyData->GetDownloadSessionCount() : 1))
{
    if (!StartThread())
        throw boost::thread_resource_error();
}

CDownloadTransferThread::~CDownloadTransferThread() = default;

CDownloadManagerThread& CDownloadTransferThread::Manager() const
{
    return static_cast<CDownloadManagerThread&>(*m_job);
}

std::shared_ptr<CDownloadFileInfo> CDownloadTransferThread::ItemFile(const CTransferItem& item,
                                                                     const char* call) const
{
    const auto file =
        std::dynamic_pointer_cast<CDownloadFileInfo>(m_fileInfoList->GetFileInfo(item.GetUniqueId()));
    if (!file)
        m_job->WriteLogLine(LOG_LEVEL_DEBUG,
                            std::string(call) + "\t" + item.GetUniqueId() + "\tErase FileInfo");
    return file;
}

void CDownloadTransferThread::Entry()
{
    CDownloadManagerThread& manager = Manager();
    for (;;) {
        const std::shared_ptr<CTransferItem> item = m_transferQueue->Pop();
        if (!item)
            continue;
        if (item->GetTransferItemType() == TRANSFER_ITEM_TYPE_TERMINATE)
            return;
        if (item->GetTransferItemType() != TRANSFER_ITEM_TYPE_TRANSFER)
            continue;
        CTransferError error(m_propertyData->GetRetryTransferCount(),
                             m_propertyData->GetRetryTransferDelay());
        const std::shared_ptr<CDownloadFileInfo> file = ItemFile(*item, "DownloadTransferThread");
        if (!file) {
            // The file left the job: its range is done with.
            manager.Files().PushCreateFileSlice();
            manager.DecTransferItemCount();
            continue;
        }
        const std::wstring url = LoggedUrl(file->GetURL(m_index), false);
        const std::wstring name = file->GetNewFileName();
        const std::wstring start = UnsignedText(item->GetTransferStartOffsset());
        const std::wstring end = UnsignedText(item->GetTransferEndOffset());
        if (file->IsTransferPass()) {
            manager.WriteLogLine(LOG_LEVEL_BASIC, L"GetFileSlice\t" + url + L"\t" + name +
                                                      L"\tstartOffset: " + start + L"\tendOffset: " + end +
                                                      L"\tGetFileSlice Skip");
            manager.Files().PushCreateFileSlice();
            manager.DecTransferItemCount();
            continue;
        }
        // One rule for the file whatever the number of sessions: while no
        // reply of it brought bytes, one session asks and the others' ranges
        // wait aside; its next attempt waits out its last failure's delay.
        // A relay that announces the slices serves each as it comes: they
        // are asked at once.
        CFileRetryGates& gates = manager.RetryGates();
        const std::string uniqueId = file->GetUniqueId();
        const CFileRetryGates::Turn turn = gates.Enter(uniqueId, item, manager.IsSliceInfoMode());
        if (turn.parked)
            continue;
        if (turn.notBefore)
            WaitUntilOrStop(*turn.notBefore);
        bool retry = false;
        bool front = false;
        m_retryAfter = -1;
        const bool fetched = ExecuteGetFileSlice(item, error, retry, front);
        if (fetched || retry)
            manager.QueueAgain(gates.Left(uniqueId, turn));
        if (fetched) {
            // Only a file whose every slice is cut can have all its bytes
            // pushed: before that the walk (under the slice lock the writer
            // waits for) could only find the slices cut so far.
            if (file->IsCreationSliceCompleted() && file->CheckPushDownloadBufferComplete()) {
                const auto took = CTolvClock::SteadySince(file->GetStartFileTransferTime());
                const std::int64_t milliseconds = took.total_milliseconds();
                file->SetFileTransferTime(milliseconds < 1 ? 1 : milliseconds);
            }
            manager.WriteLogLine(LOG_LEVEL_BASIC, L"GetFileSlice\t" + url + L"\tstartOffset: " + start +
                                                      L"\tendOffset: " + end + L"\t" + name +
                                                      L"\tGetFileSlice Completed");
            manager.Files().PushCreateFileSlice();
            manager.DecTransferItemCount();
            manager.WriteLogLine(LOG_LEVEL_DEBUG,
                                 Utf8ToWide(item->GetUniqueId()) + L" - transfer Thread End");
            continue;
        }
        manager.WriteLogLine(LOG_LEVEL_BASIC,
                             L"GetFileSlice\t" + url + L"\t" + name + L"\tGetFileSlice Failed");
        if (retry) {
            if (front)
                m_transferQueue->PushFront(item);
            else
                m_transferQueue->Push(item);
            manager.CallbackInsertFileInfoDB(file);
            continue;
        }
        if (file->IsTransferPass()) {
            // The file was passed over while this slice was in flight: the
            // owner already decided, and the job may have ended meanwhile.
            manager.QueueAgain(gates.Release(uniqueId));
            manager.Files().PushCreateFileSlice();
            manager.DecTransferItemCount();
            continue;
        }
        // An attempt that brought no byte: counted once for the file, or,
        // when another session's failure was counted for it already, put
        // aside until the file's next attempt brings bytes.
        const CFileRetryGates::Rule rule{m_propertyData->GetRetryTransferCount(),
                                         m_propertyData->GetRetryTransferDelay(), m_retryAfter};
        const CFileRetryGates::Failure failure = gates.Failed(uniqueId, turn, item, rule);
        if (!failure.counted) {
            if (failure.requeue)
                m_transferQueue->PushFront(item);
            continue;
        }
        // The file's retries are spent: its owner is asked for no more.
        if (failure.spent)
            error.SetConfirm(false);
        if (manager.CallbackTransferErrorConfirm(file, error)) {
            if (file->IsTransferPass(error.IsSkip())) {
                manager.QueueAgain(gates.Release(uniqueId));
                // The flag before the notice, which may end the job at once.
                manager.IsTransferErrorAndSkipFile(true);
                manager.Files().PushCreateFileSlice();
                manager.DecTransferItemCount();
                manager.PostTransferCompleted(true);
            } else {
                m_transferQueue->PushFront(item);
            }
        } else {
            manager.Files().PushCreateFileSlice();
            manager.DecTransferItemCount();
            manager.EndFailedStep(error, file);
            // Met once the job has failed: no session fetches them.
            manager.QueueAgain(gates.Release(uniqueId));
        }
        manager.CallbackInsertFileInfoDB(file);
    }
}

bool CDownloadTransferThread::ExecuteGetFileSlice(const std::shared_ptr<CTransferItem>& item,
                                                  CTransferError& error, bool& retry, bool& front)
{
    const std::shared_ptr<CDownloadFileInfo> file = ItemFile(*item, "ExecuteGetFileSlice");
    if (!file)
        return true;
    if (!file->GetViaUrl().empty())
        return GetViaFileSlice(item, error, retry);
    return GetFileSlice(item, error, retry, front);
}

bool CDownloadTransferThread::WaitSliceWritten(CDownloadFileSlice& slice) const
{
    return slice.WaitWritten([this] { return m_job->IsTerminate() || m_job->IsTransferError(); });
}

void CDownloadTransferThread::MissingSliceRetry(CDownloadFileSlice& slice) const
{
    const std::uint64_t mark = slice.GetExistSliceErrorTransferBytes();
    const std::uint64_t total = m_job->GetTransferTotalBytes();
    if (!(mark == 0 && total != 0) && mark >= total)
        slice.IncExistSliceErrorCount();
    slice.SetExistSliceErrorTransferBytes(total);
    WaitUntilOrStop(std::chrono::steady_clock::now() + Manager().GetMissingSliceRetryWait());
}

void CDownloadTransferThread::WaitUntilOrStop(std::chrono::steady_clock::time_point until) const
{
    m_job->WaitRetryTurn(until);
}

void CDownloadTransferThread::CompleteWithoutRequest(const std::shared_ptr<CDownloadFileInfo>& file,
                                                     const std::shared_ptr<CDownloadFileSlice>& slice,
                                                     const std::wstring& logUrl, const std::wstring& head,
                                                     std::uint64_t from, std::uint64_t end)
{
    CDownloadManagerThread& manager = Manager();
    manager.PushTransferringId(file->GetUniqueId());
    manager.IncTransferringThreadCount();
    manager.CallbackTransferStatusId(TRANSFER_STATUS_ID_TRANSFERRING);
    manager.DecTransferringThreadCount();
    slice->SetEndTransferTime(CTolvClock::SteadyNow());
    slice->IsPushComplete(true);
    PushEndMark(manager, file, slice);
    manager.WriteLogLine(LOG_LEVEL_BASIC,
                         head + L"\t" + logUrl + L"\tstartOffset: " + UnsignedText(from) + L"\tendOffset: " +
                             UnsignedText(end) + L"\t" +
                             (head == L"GetFileSlice" ? L"getFileSlice" : L"getViaFileSlice") +
                             L" Completed");
    manager.CallbackInsertFileInfoDB(file);
    manager.CallbackInsertFileSliceDB(file, slice);
}

void CDownloadTransferThread::FillReplyError(CTransferError& error, const CDownloadFileInfo& file,
                                             const std::wstring& body, std::int32_t status,
                                             const std::wstring& function)
{
    // The record reaches the owner and the reports: key material masked.
    const std::wstring recorded = MaskReplySecrets(body);
    error.SetResponse(recorded);
    error.SetErrorFunction(function);
    error.SetFilename(file.GetFileName());
    error.SetUniqueId(file.GetUniqueId());
    CCodeParser tags;
    tags.SetCode(body);
    const std::wstring codeText = ReplyCodeText(tags);
    std::int32_t code = 0;
    if (codeText.empty() || !ReadReplyCode(codeText, code)) {
        // No code, or one that is no number: the plain failure row.
        error.SetErrorType(ErrorType::GetFileSlice);
        error.SetTitle(m_job->GetString(L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL"));
        error.SetStatusCode(status);
        error.SetErrorMessage(recorded);
        return;
    }
    if (codeText == ReceiverCodeText(ReceiverCode::RelayNotHeld)) {
        error.SetErrorType(ErrorType::GetFileSlice);
        error.SetTitle(m_job->GetString(L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL"));
        error.SetStatusCode(10);
        error.SetErrorMessage(recorded);
        error.SetConfirm(false);
        return;
    }
    FillCustomError(error, code, tags);
    m_job->WriteLog(LOG_LEVEL_BASIC, CustomErrorDump(L"SendStartDownloadFile", code, tags, L"\n"),
                    LOG_FLAG_TIME);
}

bool CDownloadTransferThread::GetFileSlice(const std::shared_ptr<CTransferItem>& item, CTransferError& error,
                                           bool& retry, bool& front)
{
    CDownloadManagerThread& manager = Manager();
    const CPropertyDataBase& settings = *m_propertyData;
    manager.WaitFullWriteBuffer();
    if (manager.IsTerminate() || manager.IsTransferError())
        return true;
    const std::shared_ptr<CDownloadFileInfo> file = ItemFile(*item, "GetFileSlice");
    if (!file)
        return true;
    const std::uint64_t start = item->GetTransferStartOffsset();
    const std::uint64_t end = item->GetTransferEndOffset();
    const auto slice =
        std::dynamic_pointer_cast<CDownloadFileSlice>(file->GetFileSliceFromStartOffset(start));
    if (!slice) {
        // The file's slices were made anew: this range is not fetched.
        manager.WriteLogLine(LOG_LEVEL_DEBUG, "GetFileSlice\t" + item->GetUniqueId() + "\tno slice at " +
                                                  std::to_string(start));
        return true;
    }
    if (!WaitSliceWritten(*slice))
        return true;
    const bool tempSize = file->IsTempFileSize();
    const std::uint64_t size = file->GetFileSize();
    const bool nothingToFetch = file->IsFolder() || (size == 0 && !tempSize);
    const std::uint64_t done =
        static_cast<std::uint64_t>(std::max<std::int64_t>(slice->GetTotalTransferBytes(), 0));
    const std::uint64_t length = end - start + 1;
    const std::uint64_t from = start + done;
    const bool sliceTransfer = file->IsSliceTransfer();
    const std::wstring fileUrl = file->GetURL(m_index);

    // A folder or an empty file needs no bytes, and so no storage object.
    const std::wstring presigned =
        nothingToFetch ? std::wstring() : GetPreSignedUrl(file, from, end, sliceTransfer, start, error);
    if (error.GetStatusCode() != 0) {
        if (error.GetStatusCode() == 403 && IsMissingSliceAnswer(error.GetErrorMessage()) &&
            slice->GetExistSliceErrorCount() <= kMissingSliceLimit) {
            error = CTransferError(settings.GetRetryTransferCount(), settings.GetRetryTransferDelay());
            retry = true;
            front = true;
            MissingSliceRetry(*slice);
            return false;
        }
        manager.WriteLogLine(LOG_LEVEL_BASIC, fileUrl + L"\tstartOffset: " + UnsignedText(from) +
                                                  L"\tendOffset: " + UnsignedText(end) + L"\t" +
                                                  error.GetErrorMessage() + L"\tGetFileSlice Failed");
        return false;
    }
    // Whole slice already here (an earlier attempt got every byte): only
    // the writer's completion is missing.
    if (!nothingToFetch && !tempSize && done >= length) {
        slice->IsPushComplete(true);
        PushEndMark(manager, file, slice);
        return true;
    }
    const std::wstring base = presigned.empty() ? fileUrl : presigned;
    const bool isPresigned = !presigned.empty();
    const bool sameOrigin = !isPresigned || UrlOrigin(presigned, L"") == UrlOrigin(fileUrl, L"");
    const bool stream = settings.GetDownloadType() == "stream";
    // The range as a query of its own in "stream" mode, after every redirect.
    const auto rangeUrl = [&](const std::wstring& target) {
        std::wstring url = target;
        if (!isPresigned && stream) {
            if (url.find(L'?') == std::wstring::npos)
                url += L"?";
            if (!tempSize)
                url += CTolvCURL::GetFileSizeQueryString(url, from, end, sliceTransfer, start);
            url += CTolvCURL::GetCustomValueQueryString(url, file->GetCustomValue());
            if (settings.IsDisableServerIO())
                url += L"&_IsDisableIO=true";
        }
        return url;
    };
    const auto started = [&](const std::wstring& logUrl) {
        manager.WriteLogLine(LOG_LEVEL_BASIC, L"GetFileSlice\t" + logUrl + L"\t" + file->GetNewFileName() +
                                                  L"\tstartOffset: " + UnsignedText(from) + L"\tendOffset: " +
                                                  UnsignedText(end) + L"\tDownload Start");
        if (!file->IsTransferStart()) {
            file->SetTransferStart(true);
            file->SetStartFileTransferTime(CTolvClock::SteadyNow());
        }
        slice->SetTransferStart(true);
    };
    if (nothingToFetch) {
        const std::wstring logUrl = LoggedUrl(rangeUrl(base), isPresigned);
        started(logUrl);
        CompleteWithoutRequest(file, slice, logUrl, L"GetFileSlice", from, end);
        return true;
    }

    const std::uint64_t expected = size == 0 ? 0 : length - done;
    RangeReceiver receiver(manager, m_window, file, slice, item, settings.GetCharset(), expected, !tempSize);
    // A reply of the file itself names its validator, and its size unless
    // that is provisional; a slice sent as an object of its own has its own.
    // The rest of a provisional file after a cut is asked under the
    // validator too: joined to bytes of another version it would be
    // complete as much as a file of known size.
    const bool fileOwn = !(isPresigned && sliceTransfer);
    if (fileOwn && !tempSize)
        receiver.ExpectTotal(size);
    if (fileOwn)
        receiver.ChecksValidator();
    TransferServerVerb verb = receiver.Verb(base, m_curl, m_job->GetAddressList(m_index));
    verb.attemptUrl = rangeUrl;
    verb.plainUrl = isPresigned;
    verb.headers.credentials = sameOrigin;
    verb.redirectAfterTransportFailure = true;
    verb.prepareAttempt = [&](CTolvCURL& curl, CTransferError&) {
        curl.SetKeepAlive(true, 120, 60);
        curl.SetOption(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        std::wstring range;
        std::optional<std::uint64_t> first;
        if (tempSize && !sliceTransfer) {
            // Where a provisional file ends is not known: the rest of it.
            if (done > 0 && (isPresigned || !stream)) {
                first = from;
                range = L"bytes=" + UnsignedText(from) + L"-";
            }
        } else if (isPresigned) {
            first = sliceTransfer ? done : from;
            range = L"bytes=" + UnsignedText(*first) + L"-" + UnsignedText(sliceTransfer ? length : end);
        } else if (!stream && !tempSize) {
            // Also for a file sent in slices: its objects are fetched by range.
            first = from;
            range = L"bytes=" + UnsignedText(from) + L"-" + UnsignedText(end);
        }
        if (!range.empty())
            curl.SetHeader(L"Range", range);
        receiver.AsksFrom(first);
        // Every range after the file's first reply asks under its validator;
        // a file going on from its stored slices, under the one its row kept.
        const std::wstring validator =
            fileOwn ? manager.Validators().Get(file->GetUniqueId(),
                                               file->IsNewTransfer() ? std::wstring() : file->GetValidator(),
                                               file->IsNewTransfer() ? 0 : file->GetValidatorRestarts())
                    : std::wstring();
        // Only a Range is asked If-Range: a whole file asked for is no
        // answer that the file changed.
        const bool ifRange = !validator.empty() && !boost::starts_with(validator, L"W/") && !range.empty();
        if (ifRange)
            curl.SetHeader(L"If-Range", validator);
        receiver.SentIfRange(ifRange, validator);
        started(LoggedUrl(curl.GetURL(), isPresigned));
        return true;
    };
    const TransferServerReply reply = SendTransferServerRequest(manager, verb, error);
    if (reply.stopped)
        return true; // the job stops
    const CDownloadData* sink = receiver.Sink();
    if (!sink)
        return false;
    const std::wstring logUrl = LoggedUrl(reply.url, isPresigned);
    // A pre-signed URL's signature stays out of the log.
    const std::wstring requestMessage = m_curl->GetRequestMessage();
    const std::wstring requestText = L"getFileSlice\r\n\r\n" +
                                     (isPresigned ? WithoutRequestQuery(requestMessage) : requestMessage) +
                                     L"\r\n";
    const std::wstring range = L"\tstartOffset: " + UnsignedText(from) + L"\tendOffset: " + UnsignedText(end);
    const SliceExchange exchange{manager, file,        slice,           *sink,    logUrl,
                                 range,   requestText, L"getFileSlice", expected, true};
    if (reply.transportFailed)
        return FailedExchange(exchange, static_cast<CURLcode>(reply.transportCode), error, retry);
    if (reply.success)
        return SucceededExchange(exchange, L"GetFileSlice", error, retry);
    manager.WriteLogLine(LOG_LEVEL_BASIC, L"GetFileSlice\t" + logUrl + range + L"\tgetFileSlice Failed");
    const std::wstring body = sink->GetResponseData();
    manager.WriteLogDump(LOG_LEVEL_HTTP, requestText + sink->GetResponseMessage() + MaskReplySecrets(body));
    error.SetUrl(logUrl);
    error.SetFilePath(file->GetNewFileName());
    if (sink->GetStatusCode() == 403 && IsMissingSliceAnswer(body)) {
        if (slice->GetExistSliceErrorCount() > kMissingSliceLimit) {
            error.SetErrorType(ErrorType::FileAccess);
            error.SetTitle(m_job->GetString(L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL"));
            error.SetStatusCode(StatusCode(FileAccessCode::RelaySliceMissing));
            error.SetErrorMessage(MaskReplySecrets(body));
            error.SetResponse(MaskReplySecrets(body));
            error.SetFilename(file->GetFileName());
            error.SetUniqueId(file->GetUniqueId());
            error.SetConfirm(false);
            error.IsStopRetryTransfer(true);
            error.SetErrorFunction(L"getFileSlice");
            return false;
        }
        error = CTransferError(settings.GetRetryTransferCount(), settings.GetRetryTransferDelay());
        retry = true;
        front = true;
        MissingSliceRetry(*slice);
        return false;
    }
    FillReplyError(error, *file, body, sink->GetStatusCode(), L"getFileSlice");
    m_retryAfter = sink->RetryAfterSeconds();
    return false;
}

std::wstring CDownloadTransferThread::GetPreSignedUrl(const std::shared_ptr<CDownloadFileInfo>& file,
                                                      std::uint64_t from, std::uint64_t end,
                                                      bool sliceTransfer, std::uint64_t start,
                                                      CTransferError& error)
{
    const CPropertyDataBase& settings = *m_propertyData;
    if (!settings.IsPreSignedUrl() || m_job->IsTerminate() || m_job->IsTransferError())
        return std::wstring();
    std::wstring url = file->GetURL(m_index);
    if (sliceTransfer) {
        if (url.find(L'?') == std::wstring::npos)
            url += L"?";
        url += CTolvCURL::GetFileSizeQueryString(url, from, end, true, start);
    }
    TransferServerVerb verb = DownloadVerb(settings, url, L"GetPreSignedUrl");
    UseSession(verb, m_curl, m_job->GetAddressList(m_index));
    verb.plainUrl = true;
    verb.fillsError = true;
    verb.transportTitleId = L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL";
    verb.transportSetsConfirm = true;
    verb.errorType = ErrorTypeName(ErrorType::GetFileSlice);
    verb.httpFailureTitleId = L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL";
    verb.errorFunction = L"getPreSignedUrl";
    verb.preSendLine = L"GetPreSignedUrl\t" + url + L"\t" + file->GetNewFileName() + L"\tStart\r\n";
    verb.httpLogHead = L"GetPreSignedUrl\r\n\r\n";
    // The reply names a URL with its signature: logs show it without the query.
    verb.shownReply = [](const std::wstring& text) { return MaskReplySecrets(WithoutUrlQueries(text)); };
    verb.lines.transport = [](const std::wstring&, const std::wstring&) { return std::wstring(); };
    verb.lines.httpFailure = [](const std::wstring&, std::int32_t) { return std::wstring(); };
    const TransferServerReply reply = SendTransferServerRequest(*m_job, verb, error);
    if (!reply.success) {
        error.SetFilename(file->GetFileName());
        error.SetUniqueId(file->GetUniqueId());
        error.SetUrl(url);
        error.SetFilePath(file->GetNewFileName());
        error.SetErrorFunction(verb.errorFunction);
        return std::wstring();
    }
    const std::wstring& body = reply.text;
    m_job->WriteLogLine(LOG_LEVEL_BASIC, L"GetPreSignedUrl\t" + url + L"\tCompleted");
    std::wstring named;
    if (boost::starts_with(body, L"http")) {
        named = body;
    } else {
        WDocument document;
        if (!ParseJson(document, body)) {
            m_job->WriteLogLine(LOG_LEVEL_BASIC, L"GetPreSignedUrl\tthe reply is no JSON\tError");
            return std::wstring();
        }
        named = document.IsObject()
                    ? JsonValueToWideString(JsonMember(document, L"presignedUrl"), std::wstring())
                    : std::wstring();
    }
    if (!named.empty() && !IsWebUrl(named)) {
        m_job->WriteLogLine(LOG_LEVEL_BASIC, L"GetPreSignedUrl\tnot a web address\tError");
        return std::wstring();
    }
    return named;
}

bool CDownloadTransferThread::GetViaFileSlice(const std::shared_ptr<CTransferItem>& item,
                                              CTransferError& error, bool& retry)
{
    CDownloadManagerThread& manager = Manager();
    const CPropertyDataBase& settings = *m_propertyData;
    manager.WaitFullWriteBuffer();
    if (manager.IsTerminate() || manager.IsTransferError())
        return true;
    const std::shared_ptr<CDownloadFileInfo> file = ItemFile(*item, "GetViaFileSlice");
    if (!file)
        return true;
    const std::uint64_t start = item->GetTransferStartOffsset();
    const std::uint64_t end = item->GetTransferEndOffset();
    const auto slice =
        std::dynamic_pointer_cast<CDownloadFileSlice>(file->GetFileSliceFromStartOffset(start));
    if (!slice || !WaitSliceWritten(*slice))
        return true;
    const std::wstring viaUrl = file->GetViaUrl();
    const std::wstring url = viaUrl.empty() ? file->GetURL(m_index) : viaUrl;
    const std::uint64_t done =
        static_cast<std::uint64_t>(std::max<std::int64_t>(slice->GetTotalTransferBytes(), 0));
    const std::uint64_t from = start + done;
    const bool tempSize = file->IsTempFileSize();
    const std::uint64_t size = file->GetFileSize();
    const std::uint64_t expected = size == 0 ? 0 : end - from + 1;
    // Where a provisional file ends is not known and the relay form has no
    // open end: it asks up to the largest offset a range can name, which a
    // relay serves as the rest of the file.
    const std::uint64_t askedEnd =
        tempSize ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) : end;
    const std::wstring range =
        L"\tstartOffset: " + UnsignedText(from) + L"\tendOffset: " + UnsignedText(askedEnd);
    manager.WriteLogLine(LOG_LEVEL_BASIC, L"GetViaFileSlice\t" + url + L"\t" + file->GetNewFileName() +
                                              range + L"\tDownload Start");
    if (!file->IsTransferStart()) {
        file->SetTransferStart(true);
        file->SetStartFileTransferTime(CTolvClock::SteadyNow());
    }
    slice->SetTransferStart(true);
    // A provisional size of 0 says nothing about the bytes: it is asked for.
    if (file->IsFolder() || (size == 0 && !tempSize)) {
        CompleteWithoutRequest(file, slice, url, L"GetViaFileSlice", from, end);
        return true;
    }
    RangeReceiver receiver(manager, m_window, file, slice, item, settings.GetCharset(), expected, !tempSize);
    TransferServerVerb verb = receiver.Verb(url, m_curl, m_job->GetAddressList(m_index));
    verb.action = L"getFileSlice";
    verb.fields = {{L"_startOffset", UnsignedText(from)}, {L"_endOffset", UnsignedText(askedEnd)}};
    if (!viaUrl.empty())
        verb.fields.emplace_back(L"_destination", file->GetURL(m_index));
    verb.followsRedirects = false;
    const TransferServerReply reply = SendTransferServerRequest(manager, verb, error);
    if (reply.stopped)
        return true; // the job stops
    const CDownloadData* sinkSeen = receiver.Sink();
    if (!sinkSeen)
        return false;
    const CDownloadData& sink = *sinkSeen;
    const std::wstring requestText = L"getViaFileSlice\r\n\r\n" + m_curl->GetRequestMessage() + L"\r\n";
    error.SetFilename(file->GetFileName());
    error.SetUniqueId(file->GetUniqueId());
    error.SetUrl(url);
    error.SetFilePath(file->GetNewFileName());
    const SliceExchange exchange{manager,  file, slice, sink, url, range, requestText, L"getViaFileSlice",
                                 expected, false};
    if (reply.transportFailed)
        return FailedExchange(exchange, static_cast<CURLcode>(reply.transportCode), error, retry);
    if (reply.success)
        return SucceededExchange(exchange, L"GetViaFileSlice", error, retry);
    manager.WriteLogLine(LOG_LEVEL_BASIC, L"GetViaFileSlice\t" + url + range + L"\tgetViaFileSlice Failed");
    const std::wstring body = sink.GetResponseData();
    manager.WriteLogDump(LOG_LEVEL_HTTP, requestText + sink.GetResponseMessage() + MaskReplySecrets(body));
    FillReplyError(error, *file, body, sink.GetStatusCode(), L"getViaFileSlice");
    m_retryAfter = sink.RetryAfterSeconds();
    return false;
}
