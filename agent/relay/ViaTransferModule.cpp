// The relay module's frame: the body pipe, request parsing, the action
// dispatch and reply rules, the control verbs and the endpoint probe.
#include "agent/relay/TolvViaTransferModule.h"
#include "agent/relay/ViaTransferShared.h"

#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/LocalReply.h"
#include "agent/localserver/MongooseServer.h"
#include "agent/relay/ViaTransferInfoList.h"

#include "common/log/TolvLog.h"
#include "common/text/CodeParser.h"
#include "common/text/LogExcerpt.h"
#include "common/text/Utf8Text.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/download/DownloadRequests.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/job/EngineThread.h"
#include "engine/network/MultiAdapterManager.h"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <cstring>

namespace {

// What the relay holds of an attachFile body in memory at most while the
// destination takes it.
constexpr std::uint64_t kPipeBound = 4ull * 1024 * 1024;
constexpr int kViaQueryBufferSize = 12288;
constexpr int kProbeTimeoutSeconds = 5;
// How long getFileInfo waits for the sender's offer before it answers "wait".
constexpr auto kOfferWait = std::chrono::milliseconds(100);

std::string DecodeQueryPart(const std::string& text)
{
    std::vector<char> decoded(text.size() + 1);
    const int length = mg_url_decode(text.data(), static_cast<int>(text.size()), decoded.data(),
                                     static_cast<int>(decoded.size()), 0);
    return std::string(decoded.data(), length < 0 ? 0 : static_cast<std::size_t>(length));
}

} // namespace

// ---- shared with the verbs' files ----

namespace relay {

std::unique_ptr<CTolvCURL> MakeCurl()
{
    auto curl = std::make_unique<CTolvCURL>(std::string(), 10, 30, false, std::string(), std::string(), true);
    // Any peer may name the destination: it is only ever another machine.
    curl->KeepOffThisMachine();
    return curl;
}

void SetFormHeaders(CTolvCURL& curl)
{
    curl.SetHeader(L"Accept", kAcceptHeader);
    curl.SetHeader(L"Cache-Control", L"no-cache");
}

bool ParseUnsigned(const std::wstring& text, std::uint64_t& value)
{
    return download_request::ParseDecimal(text, value);
}

bool ParseUnsigned(const std::string& text, std::uint64_t& value)
{
    return ParseUnsigned(Utf8ToWide(text), value);
}

bool IsWholeZero(const std::wstring& code)
{
    std::int64_t value = 0;
    return ParseWhole(code, value) && value == 0;
}

bool ParseWhole(const std::wstring& text, std::int64_t& value)
{
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
        negative = text[at++] == L'-';
    if (at == text.size())
        return false;
    std::uint64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < L'0' || text[at] > L'9')
            return false;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[at] - L'0');
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
            return false;
    }
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

bool IsServerStopping()
{
    const std::shared_ptr<CMongooseServer> server = CMongooseServer::Current();
    return !server || server->IsStopping();
}

bool PauseUnlessServerStopping(std::chrono::milliseconds pause)
{
    const std::shared_ptr<CMongooseServer> server = CMongooseServer::Current();
    return server && server->PauseUnlessStopping(pause);
}

bool WaitForStoreChange(CViaTransferInfoList& store, std::chrono::milliseconds bound,
                        const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Taken before the look: a change after it ends the wait.
        const std::uint64_t seen = store.ChangeCount();
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        // The stop is asked at each change and at the end of the bound,
        // which is short.
        if (now >= until || IsServerStopping())
            return false;
        store.WaitForChange(seen, std::chrono::ceil<std::chrono::milliseconds>(until - now));
    }
}

} // namespace relay

// ---- body pipe ----

void CRelayBodyPipe::Append(const char* data, std::uint64_t count)
{
    if (data == nullptr || count == 0)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_held < m_bound || m_readerEnded || m_aborted; });
    if (m_readerEnded || m_aborted)
        return;
    m_chunks.emplace_back(data, data + count);
    m_held += count;
    m_changed.notify_all();
}

std::uint64_t CRelayBodyPipe::Take(char* destination, std::uint64_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (count == 0 || m_held < count)
        return 0;
    std::uint64_t done = 0;
    while (done < count) {
        std::vector<char>& front = m_chunks.front();
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - done, front.size() - m_frontUsed));
        std::memcpy(destination + done, front.data() + m_frontUsed, piece);
        done += piece;
        m_frontUsed += piece;
        if (m_frontUsed == front.size()) {
            m_chunks.pop_front();
            m_frontUsed = 0;
        }
    }
    m_held -= count;
    m_changed.notify_all();
    return count;
}

void CRelayBodyPipe::WaitForBytes(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t before = m_held;
    m_changed.wait_for(lock, limit, [&] { return m_held != before || m_bodyEnded || m_aborted; });
}

std::uint64_t CRelayBodyPipe::Held()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

void CRelayBodyPipe::EndBody()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bodyEnded = true;
    m_changed.notify_all();
}

bool CRelayBodyPipe::IsBodyEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bodyEnded;
}

void CRelayBodyPipe::Abort()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aborted = true;
    m_changed.notify_all();
}

bool CRelayBodyPipe::IsAborted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_aborted;
}

void CRelayBodyPipe::ReaderEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readerEnded = true;
    m_chunks.clear();
    m_frontUsed = 0;
    m_held = 0;
    m_changed.notify_all();
}

// ---- module ----

CTolvViaTransferModule::CTolvViaTransferModule(const std::wstring& destPath, std::int64_t clientMaxBodySize,
                                               const std::wstring& latitude, const std::wstring& longitude)
    : CTolvServerModule(destPath, clientMaxBodySize, latitude, longitude), m_pipe(kPipeBound)
{
}

CTolvViaTransferModule::CTolvViaTransferModule(const std::wstring& destPath, std::int64_t clientMaxBodySize)
    : CTolvServerModule(destPath, clientMaxBodySize), m_pipe(kPipeBound)
{
}

CTolvViaTransferModule::~CTolvViaTransferModule()
{
    if (m_relayUploadThread) {
        m_pipe.Abort();
        JoinEngineThread(m_relayUploadThread);
    }
}

std::string CTolvViaTransferModule::GetQueryField(const std::string& key) const
{
    const auto found = m_getQuery.find(key);
    return found == m_getQuery.end() ? std::string() : found->second;
}

bool CTolvViaTransferModule::ParseUrlEncoded(const std::string& text)
{
    // Split first, then decode each key and value, so that an encoded "&"
    // or "=" stays inside its value.
    std::string::size_type start = 0;
    while (start <= text.size()) {
        const std::string::size_type amp = text.find('&', start);
        const std::string piece =
            text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (!piece.empty()) {
            const std::string::size_type equals = piece.rfind('=');
            const std::string key =
                DecodeQueryPart(equals == std::string::npos ? piece : piece.substr(0, equals));
            const std::string value =
                equals == std::string::npos ? std::string() : DecodeQueryPart(piece.substr(equals + 1));
            // Names and values are taken whole or the request is refused.
            if (!IsCleanUtf8(key) || !IsCleanUtf8(value)) {
                LogErrorLine("relay: GET query \"" + LogExcerpt(text) + "\" is not UTF-8 text without NUL");
                return false;
            }
            m_getQuery[key] = value;
        }
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return true;
}

bool CTolvViaTransferModule::Parse(mg_connection* connection)
{
    const mg_request_info* info = mg_get_request_info(connection);
    if (info == nullptr)
        return false;
    if (info->method == "GET") {
        if (info->hasQueryString) {
            if (info->queryString.size() >= static_cast<std::size_t>(kViaQueryBufferSize)) {
                LogErrorLine("relay: GET query of " + std::to_string(info->queryString.size()) +
                             " bytes refused");
                return false;
            }
            if (!ParseUrlEncoded(info->queryString))
                return false;
        }
        return true;
    }
    if (info->method != "POST")
        return false;
    m_isPost = true;
    const bool parsed = CTolvServerModule::Parse(connection);
    // Whatever the relay upload thread still waits for will not come.
    m_pipe.EndBody();
    return parsed;
}

bool CTolvViaTransferModule::Run(mg_connection* connection)
{
    if (!m_isPost)
        return SendFile(connection);
    const std::wstring action = GetValue(L"_action");
    enum class Kind { Text, Bool, Own, None } kind = Kind::Text;
    std::wstring text;
    bool done = false;
    if (action == L"getServerInfo")
        text = GetServerInfo();
    else if (action == L"speedCheck")
        text = SpeedCheck();
    else if (action == L"getFileInfo")
        text = GetFileInfo();
    else if (action == L"attachFile")
        text = AttachFile();
    else if (action == L"attachFileCompleted")
        text = AttachFileCompleted();
    else if (action == L"downloadFileInfo")
        kind = Kind::Bool, done = DownloadFileInfo();
    else if (action == L"downloadFileSliceCompleted")
        kind = Kind::Bool, done = DownloadFileSliceCompleted();
    else if (action == L"downloadFileCompleted")
        kind = Kind::Bool, done = DownloadFileCompleted();
    else if (action == L"getFileSlice")
        kind = Kind::Own, done = GetFileSlice(connection);
    else
        kind = Kind::None;

    switch (kind) {
    case Kind::Text:
        m_result = WideToUtf8(text);
        if (m_refused || m_result.empty())
            return false;
        WritePForm(connection, true, m_result);
        return true;
    case Kind::Bool:
        m_result.clear();
        if (!done)
            return false;
        WritePForm(connection, true, std::string());
        return true;
    case Kind::Own:
        return done;
    case Kind::None:
        LogErrorLine("relay: unknown action \"" + LogExcerpt(WideToUtf8(action)) + "\"");
        return false;
    }
    return false;
}

// ---- control verbs ----

std::wstring
CTolvViaTransferModule::ForwardControlVerb(const std::wstring& url,
                                           const std::vector<std::pair<std::wstring, std::wstring>>& fields,
                                           bool* answered2xx)
{
    std::unique_ptr<CTolvCURL> curl = relay::MakeCurl();
    curl->SetURL(url, false);
    relay::SetFormHeaders(*curl);
    for (const auto& field : fields)
        curl->SetPostData(field.first, field.second, true);
    CResponseData response("UTF-8", false);
    curl->SetResponseHeaderPtr(&response);
    curl->SetDownloadDataPtr(&response, &WriteResponseData);
    const CURLcode code = curl->Perform();
    if (answered2xx != nullptr)
        *answered2xx = code == CURLE_OK && response.IsResponseOK();
    if (code != CURLE_OK)
        return CTolvCURL::GetErrorMessage(code);
    return response.GetResponseData();
}

std::wstring CTolvViaTransferModule::GetServerInfo()
{
    const std::wstring destination = GetViaUrl();
    if (!destination.empty())
        return ViaGetServerInfo(destination);
    CViaTransferInfoList::Instance()->PushViaTransferInfo(GetValue(L"_transferId"));
    return Element(L"file_code", m_fileCode) +
           Element(L"file_max_post_size", std::to_wstring(m_clientMaxBodySize));
}

std::wstring CTolvViaTransferModule::ViaGetServerInfo(const std::wstring& url)
{
    return ForwardControlVerb(url, {{L"_action", L"getServerInfo"},
                                    {L"_tolvane", L"MultiSessionUpload"},
                                    {L"_product", GetValue(L"_product")},
                                    {L"_transferId", GetValue(L"_transferId")}});
}

std::wstring CTolvViaTransferModule::SpeedCheck()
{
    return Element(L"file_code", m_fileCode);
}

std::wstring CTolvViaTransferModule::GetFileInfo()
{
    const std::wstring destination = GetViaUrl();
    if (!destination.empty())
        return ViaGetFileInfo(destination);

    std::uint64_t fileSize = 0;
    if (!ReadUnsigned(L"_filesize", fileSize))
        return std::wstring();
    const std::wstring transferId = GetValue(L"_transferId");
    const std::wstring name = GetValue(L"_orig_filename");
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    if (store->SendTimeOut(transferId)) {
        m_fileCode = relay::kSendTimeOut;
        return Element(L"file_code", m_fileCode);
    }
    store->SetPreviousReceiveTime(transferId);
    // The sender's offer of the file ends the wait; without one within the
    // wait the receiver is told to ask again.
    if (!relay::WaitForStoreChange(*store, kOfferWait,
                                   [&] { return store->ExistViaTransferFileInfo(transferId, name); })) {
        m_fileCode = relay::kWait;
        return Element(L"file_code", m_fileCode);
    }
    std::wstring folder = m_destPath;
    if (!GetValue(L"_rootPath").empty())
        folder = GetValue(L"_rootPath");
    if (folder.empty()) {
        boost::system::error_code error;
        folder = Utf8ToWide(boost::filesystem::current_path(error).string());
    }
    folder = ConvertFilePath(AppendPath(AppendPath(folder, GetValue(L"_subdir")), GetValue(L"_folder")));
    const std::wstring savePath = AppendPath(folder, name);
    const std::wstring resume = store->GetResumeViaTransferFileInfo(transferId, name);

    std::wstring reply = Element(L"file_code", m_fileCode);
    reply += Element(L"file_index", GetValue(L"_index"));
    reply += Element(L"file_origfilename", name);
    reply += Element(L"file_savefilename", name);
    reply += Element(L"file_filesize", GetValue(L"_filesize"));
    reply += Element(L"file_clientpath", GetValue(L"_clientpath"));
    reply += Element(L"file_savepath", savePath);
    reply += Element(L"file_componentname", GetValue(L"_componentname"));
    reply += Element(L"file_neednewupload", resume.empty() ? L"1" : L"0");
    reply += Element(L"file_skip", L"0");
    reply += Element(L"server_latitude", m_latitude);
    reply += Element(L"server_longitude", m_longitude);
    if (!resume.empty())
        reply += Element(L"file_resumeinfo", resume);
    store->IsGetFileInfoViaTransferFileInfo(transferId, name, true);
    return reply;
}

std::wstring CTolvViaTransferModule::ViaGetFileInfo(const std::wstring& url)
{
    auto flag = [this](const wchar_t* name) { return std::wstring(IsOn(name) ? L"1" : L"0"); };
    std::vector<std::pair<std::wstring, std::wstring>> fields = {
        {L"_action", L"getFileInfo"},
        {L"_tolvane", L"MultiSessionUpload"},
        {L"_orig_filename", GetValue(L"_orig_filename")},
        {L"_filesize", GetValue(L"_filesize")},
        {L"_folder", GetValue(L"_folder")},
        {L"_clientpath", GetValue(L"_clientpath")},
        {L"_compressed", flag(L"_compressed")},
        {L"_rootPath", GetValue(L"_rootPath")},
        {L"_subdir", GetValue(L"_subdir")},
        {L"_encrypt", flag(L"_encrypt")},
        {L"_transferId", GetValue(L"_transferId")},
        {L"_duplicationFile", GetValue(L"_duplicationFile")},
    };
    if (!GetValue(L"_newname").empty())
        fields.emplace_back(L"_newname", GetValue(L"_newname"));
    if (!GetValue(L"_uploadId").empty())
        fields.emplace_back(L"_uploadId", GetValue(L"_uploadId"));
    fields.emplace_back(L"_empty_folder", flag(L"_empty_folder"));

    bool answered2xx = false;
    const std::wstring reply = ForwardControlVerb(url, fields, &answered2xx);
    CCodeParser tags;
    if (answered2xx && tags.SetCode(reply)) {
        const std::wstring custom = tags.GetCodeData(L"file_customerrorcode");
        m_fileCode = custom.empty() ? tags.GetCodeData(L"file_code") : custom;
        if (relay::IsWholeZero(m_fileCode))
            CheckEndPoint(tags.GetCodeData(L"file_endpoint"));
    }
    return reply;
}

void CTolvViaTransferModule::CheckEndPoint(const std::wstring& url)
{
    if (url.empty())
        return;
    std::shared_ptr<CMultiAdapterManager> adapters = CMultiAdapterManager::Instance();
    for (int index = 0; index < adapters->GetAdpaterCount(); ++index) {
        const std::wstring address = adapters->GetIpAddress(static_cast<unsigned int>(index));
        std::unique_ptr<CTolvCURL> curl = relay::MakeCurl();
        curl->SetTimeOut(kProbeTimeoutSeconds);
        curl->SetURL(url, false);
        curl->SetInterface(address);
        CResponseData response("UTF-8", false);
        curl->SetResponseHeaderPtr(&response);
        curl->SetNotDownloadDataPtr();
        if (curl->Perform() == CURLE_OK)
            adapters->PushEnableUrl(address, url);
        else
            adapters->EraseEnableUrl(address, url);
    }
}
