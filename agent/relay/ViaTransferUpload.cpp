// The relay's upload side: attachFile bodies streamed on to the destination
// (form post or pre-signed PUT) or spooled into the relay buffer store, and
// attachFileCompleted.
#include "agent/relay/TolvViaTransferModule.h"
#include "agent/relay/ViaTransferShared.h"

#include "agent/relay/ViaTransferInfoList.h"

#include "common/log/TolvLog.h"
#include "common/text/CodeParser.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/job/EngineThread.h"
#include "engine/network/MultiAdapterManager.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr std::size_t kReadAbort = CURL_READFUNC_ABORT;
constexpr auto kUploadPoll = std::chrono::milliseconds(100);

void WriteTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteTrace(const char* format, ...)
{
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    CTolvLog().Write(LOG_LEVEL_ERROR, std::string(line), LOG_FLAG_TIME);
}

// Bytes of the slice still owed after written: end + 1 - start - written,
// nothing when that is not positive.
std::uint64_t Owed(std::uint64_t start, std::uint64_t end, std::uint64_t written)
{
    if (end < start || end - start + 1 <= written)
        return 0;
    return end - start + 1 - written;
}

} // namespace

struct CTolvViaTransferModule::BufferedSlice {
    std::wstring transferId;
    std::wstring filePath;
    std::wstring fileName;
    std::uint64_t fileSize = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool isFolder = false;
};

// ---- body entry points ----

bool CTolvViaTransferModule::IsFileOffered(CViaTransferInfoList& store, const std::wstring& transferId,
                                           const std::wstring& fileName)
{
    return store.ExistViaTransferFileInfo(transferId, fileName) &&
           store.IsGetFileInfoViaTransferFileInfo(transferId, fileName);
}

bool CTolvViaTransferModule::ReadBufferedSlice(BufferedSlice& slice)
{
    slice.transferId = GetValue(L"_transferId");
    slice.filePath = GetValue(L"_clientpath");
    slice.fileName = GetValue(L"_orig_filename");
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    if (store->SendTimeOut(slice.transferId)) {
        LogErrorLine("relay: attachFile refused: the receiver of transfer " +
                     LogExcerpt(WideToUtf8(slice.transferId)) + " has been silent too long");
        return false;
    }
    if (!IsFileOffered(*store, slice.transferId, slice.fileName)) {
        LogErrorLine("relay: attachFile refused: " + LogExcerpt(WideToUtf8(slice.fileName)) +
                     " is not registered for transfer " + LogExcerpt(WideToUtf8(slice.transferId)));
        return false;
    }
    store->SetPreviousReceiveTime(slice.transferId);
    if (!ReadUnsigned(L"_filesize", slice.fileSize) || !ReadUnsigned(L"_start_offset", slice.start) ||
        !ReadUnsigned(L"_end_offset", slice.end))
        return false;
    if (slice.end < slice.start) {
        Refuse("slice ends before it starts");
        return false;
    }
    slice.isFolder = IsOn(L"_empty_folder");
    return true;
}

void CTolvViaTransferModule::StartRelayUploadThread()
{
    if (m_relayUploadThread)
        return;
    const std::wstring destination = GetViaUrl();
    m_relayUploadThread =
        StartEngineThread("relay-upload", [this, destination] { ViaAttachFile(destination); });
    if (!m_relayUploadThread) {
        LogErrorLine("relay: the relay upload thread cannot start");
        m_pipe.ReaderEnded();
    }
}

bool CTolvViaTransferModule::WriteFile()
{
    if (!GetViaUrl().empty()) {
        std::uint64_t start = 0, end = 0;
        if (!ReadUnsigned(L"_start_offset", start) || !ReadUnsigned(L"_end_offset", end))
            return false;
        if (end < start) {
            Refuse("slice ends before it starts");
            return false;
        }
        std::vector<char> held;
        {
            std::lock_guard<std::mutex> lock(m_postMutex);
            if (m_post.GetData() != nullptr)
                held.assign(m_post.GetData(), m_post.GetData() + m_post.GetWrittenSize());
            m_post.Clear();
        }
        StartRelayUploadThread();
        if (!m_relayUploadThread)
            return false;
        m_pipe.Append(held.data(), held.size());
        return true;
    }
    BufferedSlice slice;
    if (!ReadBufferedSlice(slice))
        return false;
    std::lock_guard<std::mutex> postLock(m_postMutex);
    std::unique_lock<std::shared_mutex> sizeLock(m_writtenSizeMutex);
    const std::uint64_t remaining = Owed(slice.start, slice.end, m_writtenSize);
    if (m_post.GetWrittenSize() > remaining)
        m_post.Remove_Last_Of(m_post.GetWrittenSize() - remaining);
    const std::uint64_t count = m_post.GetWrittenSize();
    if (!CViaTransferInfoList::Instance()->PushTransferSlice(slice.transferId, slice.filePath, slice.fileName,
                                                             slice.fileSize, slice.start, slice.end,
                                                             slice.isFolder, m_post.GetData(), count))
        return false;
    m_writtenSize += count;
    m_post.Clear();
    return true;
}

bool CTolvViaTransferModule::WriteFile(const char* data, std::uint64_t size)
{
    if (!GetViaUrl().empty()) {
        StartRelayUploadThread();
        if (!m_relayUploadThread)
            return false;
        m_pipe.Append(data, size);
        return true;
    }
    BufferedSlice slice;
    if (!ReadBufferedSlice(slice))
        return false;
    std::unique_lock<std::shared_mutex> sizeLock(m_writtenSizeMutex);
    const std::uint64_t count = std::min(size, Owed(slice.start, slice.end, m_writtenSize));
    if (!CViaTransferInfoList::Instance()->PushTransferSlice(slice.transferId, slice.filePath, slice.fileName,
                                                             slice.fileSize, slice.start, slice.end,
                                                             slice.isFolder, data, count))
        return false;
    m_writtenSize += count;
    return true;
}

// ---- the relay upload thread ----

std::uint64_t CTolvViaTransferModule::GetBuffer(char* destination, std::uint64_t count)
{
    const std::uint64_t taken = m_pipe.Take(destination, count);
    if (taken != 0)
        IncWrittenSize(taken);
    return taken;
}

std::size_t CTolvViaTransferModule::ViaUpload(char* buffer, std::size_t size, std::size_t count, void* data)
{
    auto* module = static_cast<CTolvViaTransferModule*>(data);
    WriteTrace("ViaTransfer size:%d\t nmemb:%d start\r\n", static_cast<int>(size), static_cast<int>(count));
    if (relay::IsServerStopping())
        return kReadAbort;
    if (size * count == 0)
        return 0;
    std::uint64_t start = 0, end = 0;
    if (!relay::ParseUnsigned(module->GetValue(L"_start_offset"), start) ||
        !relay::ParseUnsigned(module->GetValue(L"_end_offset"), end))
        return 0;
    const std::uint64_t written = module->GetWrittenSize();
    const std::uint64_t wanted = std::min<std::uint64_t>(size * count, Owed(start, end, written));
    WriteTrace("ViaTransfer startOffset:%llu\t endOffset:%llu\t writtenSize:%llu\t remainSize:%llu\r\n",
               static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
               static_cast<unsigned long long>(written), static_cast<unsigned long long>(wanted));
    while (module->GetBuffer(buffer, wanted) != wanted) {
        CRelayBodyPipe& pipe = module->m_pipe;
        // Bytes that can no longer come are not waited for.
        if (relay::IsServerStopping() || pipe.IsAborted() || (pipe.IsBodyEnded() && pipe.Held() < wanted))
            return kReadAbort;
        pipe.WaitForBytes(kUploadPoll);
    }
    WriteTrace("ViaTransfer readedSize:%d end\r\n", static_cast<int>(wanted));
    return static_cast<std::size_t>(wanted);
}

std::wstring CTolvViaTransferModule::ViaAttachFile(const std::wstring& url)
{
    std::uint64_t start = 0, end = 0;
    const bool offsets = relay::ParseUnsigned(GetValue(L"_start_offset"), start) &&
                         relay::ParseUnsigned(GetValue(L"_end_offset"), end) && end >= start;
    std::wstring reply;
    if (offsets) {
        std::unique_ptr<CTolvCURL> curl = relay::MakeCurl();
        curl->Clear();
        curl->SetTimeOut(0);
        curl->SetLowSpeedTimeOut(1, 60);
        curl->SetURL(url, false);
        relay::SetFormHeaders(*curl);
        std::vector<std::pair<std::wstring, std::wstring>> fields = {{L"_action", L"attachFile"},
                                                                     {L"_tolvane", L"MultiSessionUpload"}};
        for (const wchar_t* name : {L"_product",      L"_transferId",      L"_orig_filename",
                                    L"_new_filename", L"_duplicationFile", L"_clientpath",
                                    L"_serverpath",   L"_unique_filename", L"_unique_filepath",
                                    L"_compressed",   L"_filesize",        L"_folder",
                                    L"_rootPath",     L"_subdir",          L"_cookie",
                                    L"_start_offset", L"_end_offset",      L"_orig_start_offset",
                                    L"_encrypt",      L"_slice_transfer"})
            fields.emplace_back(name, GetValue(name));
        fields.emplace_back(L"_empty_folder", IsOn(L"_empty_folder") ? L"1" : L"0");
        fields.emplace_back(L"_index", GetValue(L"_index"));
        if (!GetValue(L"_uploadId").empty())
            fields.emplace_back(L"_uploadId", GetValue(L"_uploadId"));
        if (IsOn(L"_encrypt"))
            fields.emplace_back(L"_encryptFileSize", GetValue(L"_encryptFileSize"));
        if (!GetValue(L"_crc32").empty() || !GetValue(L"_md5").empty()) {
            for (const wchar_t* name :
                 {L"_integrity_start_offset", L"_integrity_end_offset", L"_crc32", L"_md5"})
                fields.emplace_back(name, GetValue(name));
        }
        fields.emplace_back(L"_disableIO", GetValue(L"_disableIO"));
        for (const auto& field : fields)
            curl->SetPostData(field.first, field.second, true);

        CResponseData response("UTF-8", false);
        curl->SetResponseHeaderPtr(&response);
        curl->SetDownloadDataPtr(&response, &WriteResponseData);
        const std::uint64_t length = end - start + 1;
        if (GetValue(L"_presigngedUrl") != L"1") {
            curl->SetUploadDataPtr(this, &CTolvViaTransferModule::ViaUpload);
            curl->SetFile("_file", GetValue(L"_clientpath"), this, static_cast<std::int64_t>(length));
            WriteTrace(
                "ViaAttachFile transferStartOffset:%llu\t transferEndOffset:%llu\t contentLength:%llu\r\n",
                static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
                static_cast<unsigned long long>(length));
        }
        const CURLcode code = curl->Perform();
        if (code != CURLE_OK) {
            reply = CTolvCURL::GetErrorMessage(code);
        } else {
            reply = response.GetResponseData();
            CCodeParser tags;
            if (response.IsResponseOK() && tags.SetCode(reply)) {
                const std::wstring custom = tags.GetCodeData(L"file_customerrorcode");
                std::int64_t number = -1;
                if (relay::ParseWhole(custom.empty() ? tags.GetCodeData(L"file_code") : custom, number)) {
                    if (number == 0 && !tags.GetCodeData(L"file_presignedurl").empty()) {
                        std::wstring out;
                        const std::wstring blockId = tags.GetCodeData(L"file_blockid");
                        if (ViaAttachFileByPut(tags.GetCodeData(L"file_presignedurl"),
                                               GetValue(L"_clientpath"), start, end,
                                               tags.GetCodeData(L"file_endpoint"), out)) {
                            const std::wstring etag = blockId.empty() ? out : blockId;
                            if (!etag.empty())
                                reply += Element(L"file_etag", etag);
                        } else {
                            reply = out;
                        }
                    } else if (number == 9) {
                        relay::PauseUnlessServerStopping(std::chrono::seconds(1));
                    }
                }
            }
        }
    }
    m_pipe.ReaderEnded();
    m_relayUploadReply = reply;
    return reply;
}

bool CTolvViaTransferModule::ViaAttachFileByPut(const std::wstring& url, const std::wstring& fileName,
                                                std::uint64_t start, std::uint64_t end,
                                                const std::wstring& endpoint, std::wstring& out)
{
    std::shared_ptr<CMultiAdapterManager> adapters = CMultiAdapterManager::Instance();
    const std::wstring address = adapters->GetOptimumIpAddress(endpoint);
    std::unique_ptr<CTolvCURL> curl = relay::MakeCurl();
    curl->Clear();
    curl->IsPut(true);
    curl->SetTimeOut(0);
    curl->SetLowSpeedTimeOut(1, 60);
    curl->SetURL(url, false);
    curl->SetInterface(address);
    relay::SetFormHeaders(*curl);
    CResponseData response("UTF-8", false);
    curl->SetResponseHeaderPtr(&response);
    curl->SetDownloadDataPtr(&response, &WriteResponseData);
    curl->SetUploadDataPtr(this, &CTolvViaTransferModule::ViaUpload);
    curl->SetFile(fileName, this, static_cast<std::int64_t>(end - start + 1));
    const CURLcode code = curl->Perform();
    bool sent = false;
    if (code != CURLE_OK) {
        out = CTolvCURL::GetErrorMessage(code);
    } else {
        out = response.GetResponseData();
        if (response.IsResponseOK()) {
            out = response.GetHeader(L"ETag");
            boost::replace_all(out, L"\"", L"");
            sent = true;
        }
    }
    adapters->DecTransferringCount(address);
    return sent;
}

// ---- the attachFile step ----

std::wstring CTolvViaTransferModule::AttachFile()
{
    if (!GetViaUrl().empty()) {
        if (!m_relayUploadThread)
            return std::wstring();
        JoinEngineThread(m_relayUploadThread);
        m_relayUploadThread.reset();
        return m_relayUploadReply;
    }
    std::uint64_t fileSize = 0, origStart = 0, start = 0, end = 0;
    if (!ReadUnsigned(L"_filesize", fileSize) || !ReadUnsigned(L"_orig_start_offset", origStart) ||
        !ReadUnsigned(L"_start_offset", start) || !ReadUnsigned(L"_end_offset", end))
        return std::wstring();
    const std::wstring transferId = GetValue(L"_transferId");
    const std::wstring name = GetValue(L"_orig_filename");
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    if (!IsFileOffered(*store, transferId, name)) {
        m_fileCode = relay::kNotHeld;
        return Element(L"file_code", m_fileCode);
    }
    store->IsUploadCompletedViaTransferSlice(transferId, name, end, true);
    std::wstring reply = Element(L"file_code", m_fileCode);
    reply += Element(L"file_index", GetValue(L"_index"));
    reply += Element(L"file_origfilename", name);
    reply += Element(L"file_savefilename", GetValue(L"_new_filename"));
    reply += Element(L"file_filesize", GetValue(L"_filesize"));
    reply += Element(L"file_clientpath", GetValue(L"_clientpath"));
    reply += Element(L"file_savepath", GetValue(L"_serverpath"));
    reply += Element(L"file_componentname", GetValue(L"_componentname"));
    return reply;
}

// ---- attachFileCompleted ----

std::wstring CTolvViaTransferModule::AttachFileCompleted()
{
    const std::wstring destination = GetViaUrl();
    if (!destination.empty())
        return ViaAttachFileCompleted(destination);
    std::uint64_t fileSize = 0;
    if (!GetValue(L"_filesize").empty() && !ReadUnsigned(L"_filesize", fileSize))
        return std::wstring();
    const std::wstring transferId = GetValue(L"_transferId");
    const std::wstring name = GetValue(L"_orig_filename");
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    if (!IsFileOffered(*store, transferId, name)) {
        m_fileCode = relay::kNotHeld;
        return Element(L"file_code", m_fileCode);
    }
    store->SetPreviousReceiveTime(transferId);
    store->IsUploadCompletedViaTransferFileInfo(transferId, name, true);
    // The end of the receiver's download (or the send time-out) ends the
    // wait; without either within the wait the sender is told to ask again.
    m_fileCode = relay::kWait;
    relay::WaitForStoreChange(*store, kUploadPoll, [&] {
        if (store->IsUploadCompletedViaTransferFileInfo(transferId, name) &&
            store->IsDownloadCompletedViaTransferFileInfo(transferId, name)) {
            m_fileCode = ReceiverCodeText(ReceiverCode::Success);
            store->RemoveViaTransferFileInfo(transferId, name);
            return true;
        }
        if (store->SendTimeOut(transferId)) {
            m_fileCode = relay::kSendTimeOut;
            return true;
        }
        return false;
    });
    return Element(L"file_code", m_fileCode);
}

std::wstring CTolvViaTransferModule::ViaAttachFileCompleted(const std::wstring& url)
{
    std::int64_t viaIndex = 0;
    const bool withVia = !GetValue(L"_viaUrls").empty();
    if (withVia && (!relay::ParseWhole(GetValue(L"_viaIndex"), viaIndex) || viaIndex == INT64_MAX)) {
        Refuse("_viaIndex \"" + LogExcerpt(WideToUtf8(GetValue(L"_viaIndex"))) + "\" is not a whole number");
        return std::wstring();
    }
    std::unique_ptr<CTolvCURL> curl = relay::MakeCurl();
    curl->SetURL(url, false);
    relay::SetFormHeaders(*curl);
    std::vector<std::pair<std::wstring, std::wstring>> fields = {{L"_action", L"attachFileCompleted"},
                                                                 {L"_tolvane", L"MultiSessionUpload"}};
    auto asReceived = [&](const wchar_t* name) { fields.emplace_back(name, GetValue(name)); };
    for (const wchar_t* name :
         {L"_product", L"_filepath", L"_unique_filename", L"_unique_filepath", L"_filesize"})
        asReceived(name);
    fields.emplace_back(L"_check_integrity", L"0");
    fields.emplace_back(L"_integrity_crc32", L"");
    fields.emplace_back(L"_integrity_md5", L"");
    fields.emplace_back(L"_merging", L"0");
    asReceived(L"_orig_filename");
    asReceived(L"_new_filename");
    fields.emplace_back(L"_compress_upload_type", L"0");
    for (const wchar_t* name : {L"_folder", L"_rootPath", L"_subdir", L"_isfolder", L"_encrypt",
                                L"_slice_transfer", L"_empty_folder", L"_disableIO", L"_transferId"})
        asReceived(name);
    if (!GetValue(L"_uploadId").empty()) {
        asReceived(L"_uploadId");
        asReceived(L"_partETags");
    }
    asReceived(L"_compressed");
    if (GetValue(L"_compressed") == L"1") {
        for (const wchar_t* name :
             {L"_compress_crc32", L"_compressed_size", L"_uncompressed_size", L"_compressedFileSize"})
            asReceived(name);
    }
    if (IsOn(L"_encrypt"))
        asReceived(L"_encryptFileSize");
    if (withVia) {
        asReceived(L"_viaUrls");
        fields.emplace_back(L"_viaIndex", std::to_wstring(viaIndex + 1));
    }
    for (const auto& field : fields)
        curl->SetPostData(field.first, field.second, true);
    CResponseData response("UTF-8", false);
    curl->SetResponseHeaderPtr(&response);
    curl->SetDownloadDataPtr(&response, &WriteResponseData);
    if (curl->Perform() != CURLE_OK)
        return std::wstring();
    return response.GetResponseData();
}
