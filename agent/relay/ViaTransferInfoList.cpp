#include "agent/relay/ViaTransferInfoList.h"

#include "engine/config/TolvagentConfig.h"

#include "common/file/FolderHandle.h"
#include "common/file/PrivateFiles.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/text/LogExcerpt.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <mutex>

namespace fs = boost::filesystem;

namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

constexpr int kTimeOutSeconds = 60;

// One path component: not "." or "..", no "/" and no NUL.
bool IsSingleComponent(const std::wstring& name)
{
    return name != L"." && name != L".." && name.find(L'/') == std::wstring::npos &&
           name.find(L'\0') == std::wstring::npos;
}

bool IsUsableFileName(const std::wstring& name)
{
    return !name.empty() && IsSingleComponent(name);
}

// The receive folder, opened for one step of the store (made first when
// asked, as the configured path it is, private as what is made in it):
// every name beneath it is resolved from its descriptor, so no link planted
// there is followed.
CFolderHandle ReceiveFolder(bool make = false)
{
    const std::wstring configured = CTolvagentConfig::Instance()->GetDestPath();
    boost::system::error_code error;
    const fs::path folder = configured.empty() ? fs::current_path(error) : fs::path(WideToUtf8(configured));
    const std::string path = folder.lexically_normal().string();
    if (make)
        MakePrivateFolders(path);
    CFolderHandle receive = CFolderHandle::Open(path);
    if (!receive.IsOpen())
        LogErrorLine("relay store: receive folder " + path + " cannot be opened");
    receive.KeepPrivate();
    return receive;
}

// A name beneath the receive folder, for the error log.
std::string Beneath(const CFolderHandle& receive, const std::string& name)
{
    return receive.Path() + "/" + name;
}

// More than 60 whole seconds from the stamp to now, on the monotonic clock.
bool IsTimedOut(const CTolvClock::SteadyTime& stamp)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(CTolvClock::SteadyNow() - stamp);
    return seconds.count() > kTimeOutSeconds;
}

} // namespace

// ---- slice ----

CViaTransferSliceInfo::CViaTransferSliceInfo(const std::wstring& transferId, const std::wstring& fileName,
                                             std::uint64_t startOffset, std::uint64_t endOffset)
    : m_transferId(transferId), m_fileName(fileName), m_startOffset(startOffset), m_endOffset(endOffset),
      m_spoolName(WideToUtf8(transferId) + "/" + WideToUtf8(fileName) + "." + std::to_string(endOffset))
{
}

CViaTransferSliceInfo::~CViaTransferSliceInfo()
{
    m_writeFile.Close();
    m_readFile.Close();
}

bool CViaTransferSliceInfo::PushTransferBuffer(const char* data, std::uint64_t length)
{
    WriteLock lock(m_receiveLock);
    if (!m_writeFile.IsOpen()) {
        // A spool left by an earlier push is gone on with, never cut short.
        const CFolderHandle receive = ReceiveFolder();
        if (!receive.IsOpen())
            return false;
        if (!receive.OpenFile(m_spoolName, O_RDWR | O_CREAT, m_writeFile, kPrivateFileMode)) {
            LogErrorLine("relay store: spool file " + Beneath(receive, m_spoolName) + " cannot be opened");
            return false;
        }
        if (m_writeFile.Seek(m_receiveLength, SEEK_SET) != static_cast<std::int64_t>(m_receiveLength)) {
            m_writeFile.Close();
            LogErrorLine("relay store: spool file " + Beneath(receive, m_spoolName) +
                         " cannot be positioned");
            return false;
        }
    }
    while (length > 0) {
        const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 1u << 30));
        const std::int32_t written = m_writeFile.Write(data, piece);
        if (written <= 0) {
            // The next push starts again at the receive length.
            m_writeFile.Close();
            LogErrorLine("relay store: spool file " + m_spoolName + " cannot be written");
            return false;
        }
        m_receiveLength += static_cast<std::uint64_t>(written);
        data += written;
        length -= static_cast<std::uint64_t>(written);
    }
    return true;
}

std::uint64_t CViaTransferSliceInfo::GetTransferBuffer(char* buffer, std::uint64_t capacity)
{
    WriteLock send(m_sendLock);
    ReadLock receive(m_receiveLock);
    const std::uint64_t pending = m_receiveLength > m_sendLength ? m_receiveLength - m_sendLength : 0;
    const std::uint64_t wanted = std::min(pending, capacity);
    if (wanted == 0 || buffer == nullptr)
        return 0;
    if (!m_readFile.IsOpen()) {
        const CFolderHandle receive = ReceiveFolder();
        if (!receive.IsOpen())
            return 0;
        if (!receive.OpenFile(m_spoolName, O_RDONLY, m_readFile)) {
            LogErrorLine("relay store: spool file " + Beneath(receive, m_spoolName) + " cannot be read");
            return 0;
        }
        if (m_readFile.Seek(m_sendLength, SEEK_SET) != static_cast<std::int64_t>(m_sendLength)) {
            m_readFile.Close();
            return 0;
        }
    }
    std::uint64_t done = 0;
    while (done < wanted) {
        const std::uint32_t piece =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted - done, 1u << 30));
        const std::int32_t read = m_readFile.Read(buffer + done, piece);
        if (read <= 0)
            break;
        done += static_cast<std::uint64_t>(read);
    }
    if (done < wanted) {
        // Only what was read counts as sent; the next read starts there.
        m_readFile.Close();
        LogErrorLine("relay store: spool file " + m_spoolName + " is shorter than its received length");
    }
    m_sendLength += done;
    return done;
}

void CViaTransferSliceInfo::UnsendTransferBuffer(std::uint64_t count)
{
    WriteLock lock(m_sendLock);
    m_sendLength -= std::min(count, m_sendLength);
    if (m_readFile.IsOpen())
        m_readFile.Seek(m_sendLength, SEEK_SET);
}

void CViaTransferSliceInfo::ClearTransferBuffer()
{
    const CFolderHandle receive = ReceiveFolder();
    if (receive.IsOpen() && !receive.Remove(m_spoolName) && errno != ENOENT)
        LogErrorLine("relay store: spool file " + Beneath(receive, m_spoolName) + " cannot be removed");
}

void CViaTransferSliceInfo::SetReceiveLength(std::uint64_t length)
{
    WriteLock lock(m_receiveLock);
    m_receiveLength = length;
    if (m_writeFile.IsOpen())
        m_writeFile.Seek(length, SEEK_SET);
}

void CViaTransferSliceInfo::SetSendLength(std::uint64_t length)
{
    WriteLock lock(m_sendLock);
    m_sendLength = length;
    if (m_readFile.IsOpen())
        m_readFile.Seek(length, SEEK_SET);
}

std::uint64_t CViaTransferSliceInfo::GetReceiveLength()
{
    ReadLock lock(m_receiveLock);
    return m_receiveLength;
}

std::uint64_t CViaTransferSliceInfo::GetSendLength()
{
    ReadLock lock(m_sendLock);
    return m_sendLength;
}

void CViaTransferSliceInfo::IsUploadCompleted(bool value)
{
    WriteLock receive(m_receiveLock);
    WriteLock lock(m_uploadCompletedLock);
    m_uploadCompleted = value;
    if (value)
        m_writeFile.Close();
}

bool CViaTransferSliceInfo::IsUploadCompleted()
{
    ReadLock lock(m_uploadCompletedLock);
    return m_uploadCompleted;
}

void CViaTransferSliceInfo::IsDownloadCompleted(bool value)
{
    WriteLock send(m_sendLock);
    WriteLock lock(m_downloadCompletedLock);
    m_downloadCompleted = value;
    if (value)
        m_readFile.Close();
}

bool CViaTransferSliceInfo::IsDownloadCompleted()
{
    ReadLock lock(m_downloadCompletedLock);
    return m_downloadCompleted;
}

void CViaTransferSliceInfo::GetResumeViaTransferSliceInfo(rapidjson::Document& document,
                                                          rapidjson::Value& array)
{
    auto& allocator = document.GetAllocator();
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember("transferStartOffset", rapidjson::Value(static_cast<std::uint64_t>(m_startOffset)),
                    allocator);
    entry.AddMember("transferEndOffset", rapidjson::Value(static_cast<std::uint64_t>(m_endOffset)),
                    allocator);
    entry.AddMember("totalTransferBytes", rapidjson::Value(static_cast<std::uint64_t>(GetReceiveLength())),
                    allocator);
    entry.AddMember("transferCompleted", rapidjson::Value(IsDownloadCompleted()), allocator);
    array.PushBack(entry, allocator);
}

// ---- file ----

CViaTransferFileInfo::CViaTransferFileInfo(const std::wstring& transferId, const std::wstring& filePath,
                                           const std::wstring& fileName, std::uint64_t fileSize,
                                           bool isFolder)
    : m_transferId(transferId), m_filePath(filePath), m_fileName(fileName), m_fileSize(fileSize),
      m_isFolder(isFolder)
{
    const CFolderHandle receive = ReceiveFolder(true);
    if (!receive.IsOpen())
        return;
    const std::string folder = WideToUtf8(transferId);
    if (!receive.MakeFolders(folder, kPrivateFolderMode)) {
        LogErrorLine("relay store: transfer folder " + Beneath(receive, folder) + " cannot be made");
        return;
    }
    // A marker left by an earlier record stays as it is.
    const std::string marker = folder + "/" + WideToUtf8(fileName);
    CTolvaneFile file;
    if (!receive.OpenFile(marker, O_RDONLY | O_CREAT, file, kPrivateFileMode)) {
        LogErrorLine("relay store: marker file " + Beneath(receive, marker) + " cannot be made");
        return;
    }
    file.Close();
    m_created = true;
}

void CViaTransferFileInfo::IsGetFileInfo(bool value)
{
    WriteLock lock(m_getFileInfoLock);
    m_getFileInfo = value;
}

bool CViaTransferFileInfo::IsGetFileInfo()
{
    ReadLock lock(m_getFileInfoLock);
    return m_getFileInfo;
}

void CViaTransferFileInfo::IsUploadCompleted(bool value)
{
    WriteLock lock(m_uploadCompletedLock);
    m_uploadCompleted = value;
}

bool CViaTransferFileInfo::IsUploadCompleted()
{
    ReadLock lock(m_uploadCompletedLock);
    return m_uploadCompleted;
}

void CViaTransferFileInfo::IsDownloadCompleted(bool value)
{
    WriteLock lock(m_downloadCompletedLock);
    m_downloadCompleted = value;
}

bool CViaTransferFileInfo::IsDownloadCompleted()
{
    ReadLock lock(m_downloadCompletedLock);
    return m_downloadCompleted;
}

void CViaTransferFileInfo::RemoveFile()
{
    const CFolderHandle receive = ReceiveFolder();
    const std::string marker = WideToUtf8(m_transferId) + "/" + WideToUtf8(m_fileName);
    if (receive.IsOpen() && !receive.Remove(marker) && errno != ENOENT)
        LogErrorLine("relay store: marker file " + Beneath(receive, marker) + " cannot be removed");
}

bool CViaTransferFileInfo::PushTransferSlice(std::uint64_t startOffset, std::uint64_t endOffset,
                                             const char* data, std::uint64_t length)
{
    std::shared_ptr<CViaTransferSliceInfo> slice;
    {
        WriteLock lock(m_slicesLock);
        std::shared_ptr<CViaTransferSliceInfo>& held = m_slices[endOffset];
        if (!held)
            held = std::make_shared<CViaTransferSliceInfo>(m_transferId, m_fileName, startOffset, endOffset);
        slice = held;
    }
    return slice->PushTransferBuffer(data, length);
}

void CViaTransferFileInfo::RemoveViaTransferSlice(std::uint64_t endOffset)
{
    WriteLock lock(m_slicesLock);
    const auto found = m_slices.find(endOffset);
    if (found == m_slices.end())
        return;
    found->second->ClearTransferBuffer();
    m_slices.erase(found);
}

int CViaTransferFileInfo::GetViaTransferSliceCount()
{
    ReadLock lock(m_slicesLock);
    return static_cast<int>(m_slices.size());
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferFileInfo::GetSlice(std::uint64_t endOffset)
{
    ReadLock lock(m_slicesLock);
    const auto found = m_slices.find(endOffset);
    return found == m_slices.end() ? nullptr : found->second;
}

std::wstring CViaTransferFileInfo::GetResumeViaTransferFileInfo()
{
    WriteLock lock(m_slicesLock);
    if (m_slices.empty())
        return std::wstring();
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("transferId", rapidjson::Value(WideToUtf8(m_transferId), allocator), allocator);
    document.AddMember("filePath", rapidjson::Value(WideToUtf8(m_filePath), allocator), allocator);
    document.AddMember("fileName", rapidjson::Value(WideToUtf8(m_fileName), allocator), allocator);
    document.AddMember("fileSize", rapidjson::Value(static_cast<std::uint64_t>(m_fileSize)), allocator);
    document.AddMember("isFolder", rapidjson::Value(m_isFolder), allocator);
    rapidjson::Value slices(rapidjson::kArrayType);
    for (const auto& entry : m_slices) {
        if (!entry.second->IsUploadCompleted())
            entry.second->GetResumeViaTransferSliceInfo(document, slices);
    }
    document.AddMember("fileSliceList", slices, allocator);
    return Utf8ToWide(WriteJson(document));
}

void CViaTransferFileInfo::LoadResumeViaTransferFileInfo(const std::wstring& text)
{
    rapidjson::Document document;
    if (text.empty() || !ParseJson(document, WideToUtf8(text)) || !document.IsObject())
        return;
    const rapidjson::Value& list = JsonMember(document, "fileSliceList");
    if (!list.IsArray() || list.Empty())
        return;
    WriteLock lock(m_slicesLock);
    for (const rapidjson::Value& element : list.GetArray()) {
        if (!element.IsObject())
            continue;
        const std::uint64_t start = JsonValueToUIntmax_t(JsonMember(element, "transferStartOffset"), 0);
        const std::uint64_t end = JsonValueToUIntmax_t(JsonMember(element, "transferEndOffset"), 0);
        const std::uint64_t bytes = JsonValueToUIntmax_t(JsonMember(element, "totalTransferBytes"), 0);
        const bool done = JsonValueToBool(JsonMember(element, "downloadCompleted"), false);
        std::shared_ptr<CViaTransferSliceInfo>& slice = m_slices[end];
        if (!slice) {
            // The spool belongs to this record's transfer, whatever id the
            // client's text names.
            slice = std::make_shared<CViaTransferSliceInfo>(m_transferId, m_fileName, start, end);
            slice->SetReceiveLength(bytes);
        }
        slice->SetSendLength(bytes);
        slice->IsDownloadCompleted(done);
    }
}

// ---- transfer ----

CViaTransferInfo::CViaTransferInfo(const std::wstring& transferId)
    : m_previousReceiveTime(CTolvClock::SteadyNow()), m_previousSendTime(m_previousReceiveTime),
      m_transferId(transferId)
{
}

bool CViaTransferInfo::PushViaTransferFileInfo(const std::wstring& filePath, const std::wstring& fileName,
                                               std::uint64_t fileSize, bool isFolder,
                                               const std::wstring& resumeInfo)
{
    WriteLock lock(m_filesLock);
    const auto found = m_files.find(fileName);
    if (found != m_files.end()) {
        found->second->LoadResumeViaTransferFileInfo(resumeInfo);
        return true;
    }
    auto file = std::make_shared<CViaTransferFileInfo>(m_transferId, filePath, fileName, fileSize, isFolder);
    if (!file->IsCreated())
        return false;
    file->LoadResumeViaTransferFileInfo(resumeInfo);
    m_files.emplace(fileName, file);
    return true;
}

bool CViaTransferInfo::PushTransferSlice(const std::wstring& filePath, const std::wstring& fileName,
                                         std::uint64_t fileSize, std::uint64_t startOffset,
                                         std::uint64_t endOffset, bool isFolder, const char* data,
                                         std::uint64_t length)
{
    std::shared_ptr<CViaTransferFileInfo> file;
    {
        WriteLock lock(m_filesLock);
        std::shared_ptr<CViaTransferFileInfo>& held = m_files[fileName];
        if (!held) {
            auto made =
                std::make_shared<CViaTransferFileInfo>(m_transferId, filePath, fileName, fileSize, isFolder);
            if (!made->IsCreated()) {
                m_files.erase(fileName);
                return false;
            }
            held = made;
        }
        file = held;
    }
    return file->PushTransferSlice(startOffset, endOffset, data, length);
}

bool CViaTransferInfo::ExistViaTransferFileInfo(const std::wstring& fileName)
{
    ReadLock lock(m_filesLock);
    return m_files.count(fileName) != 0;
}

void CViaTransferInfo::RemoveViaTransferFileInfo(const std::wstring& fileName)
{
    WriteLock lock(m_filesLock);
    const auto found = m_files.find(fileName);
    if (found == m_files.end())
        return;
    found->second->RemoveFile();
    m_files.erase(found);
}

std::shared_ptr<CViaTransferFileInfo> CViaTransferInfo::GetFile(const std::wstring& fileName)
{
    ReadLock lock(m_filesLock);
    const auto found = m_files.find(fileName);
    return found == m_files.end() ? nullptr : found->second;
}

int CViaTransferInfo::GetViaTransferFileInfoCount()
{
    ReadLock lock(m_filesLock);
    return static_cast<int>(m_files.size());
}

void CViaTransferInfo::SetPreviousReceiveTime()
{
    WriteLock lock(m_receiveTimeLock);
    m_previousReceiveTime = CTolvClock::SteadyNow();
}

void CViaTransferInfo::SetPreviousSendTime()
{
    WriteLock lock(m_sendTimeLock);
    m_previousSendTime = CTolvClock::SteadyNow();
}

bool CViaTransferInfo::ReceiveTimeOut()
{
    ReadLock lock(m_receiveTimeLock);
    return IsTimedOut(m_previousReceiveTime);
}

bool CViaTransferInfo::SendTimeOut()
{
    ReadLock lock(m_sendTimeLock);
    return IsTimedOut(m_previousSendTime);
}

void CViaTransferInfo::IsUploadCompleted(bool value)
{
    WriteLock lock(m_uploadCompletedLock);
    m_uploadCompleted = value;
}

bool CViaTransferInfo::IsUploadCompleted()
{
    ReadLock lock(m_uploadCompletedLock);
    return m_uploadCompleted;
}

std::wstring CViaTransferInfo::GetResumeViaTransferFileInfo(const std::wstring& fileName)
{
    WriteLock lock(m_filesLock);
    const auto found = m_files.find(fileName);
    return found == m_files.end() ? std::wstring() : found->second->GetResumeViaTransferFileInfo();
}

// ---- registry ----

void CViaTransferInfoList::FreeInstance()
{
    if (std::shared_ptr<CViaTransferInfoList> current = CurrentInstance())
        current->Clear();
    CSingleton<CViaTransferInfoList>::FreeInstance();
}

void CViaTransferInfoList::Clear()
{
    const ChangeNotice notice(*this);
    WriteLock lock(m_lock);
    m_transfers.clear();
}

CViaTransferInfoList::ChangeNotice::~ChangeNotice()
{
    std::lock_guard<std::mutex> lock(m_list.m_changeMutex);
    ++m_list.m_changes;
    m_list.m_changed.notify_all();
}

std::uint64_t CViaTransferInfoList::ChangeCount() const
{
    std::lock_guard<std::mutex> lock(m_changeMutex);
    return m_changes;
}

bool CViaTransferInfoList::WaitForChange(std::uint64_t seen, std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> lock(m_changeMutex);
    return m_changed.wait_for(lock, bound, [&] { return m_changes != seen; });
}

std::shared_ptr<CViaTransferInfo> CViaTransferInfoList::Find(const std::wstring& transferId)
{
    const auto found = m_transfers.find(transferId);
    return found == m_transfers.end() ? nullptr : found->second;
}

std::shared_ptr<CViaTransferFileInfo> CViaTransferInfoList::FindFile(const std::wstring& transferId,
                                                                     const std::wstring& fileName)
{
    const std::shared_ptr<CViaTransferInfo> transfer = Find(transferId);
    return transfer ? transfer->GetFile(fileName) : nullptr;
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferInfoList::FindSlice(const std::wstring& transferId,
                                                                       const std::wstring& fileName,
                                                                       std::uint64_t endOffset)
{
    const std::shared_ptr<CViaTransferFileInfo> file = FindFile(transferId, fileName);
    return file ? file->GetSlice(endOffset) : nullptr;
}

void CViaTransferInfoList::PushViaTransferInfo(const std::wstring& transferId)
{
    const ChangeNotice notice(*this);
    WriteLock lock(m_lock);
    std::shared_ptr<CViaTransferInfo>& transfer = m_transfers[transferId];
    if (!transfer)
        transfer = std::make_shared<CViaTransferInfo>(transferId);
}

bool CViaTransferInfoList::PushViaTransferFileInfo(const std::wstring& transferId,
                                                   const std::wstring& filePath, const std::wstring& fileName,
                                                   std::uint64_t fileSize, bool isFolder,
                                                   const std::wstring& resumeInfo)
{
    const ChangeNotice notice(*this);
    if (!IsSingleComponent(transferId) || !IsUsableFileName(fileName)) {
        LogErrorLine("relay store: file \"" + LogExcerpt(WideToUtf8(fileName)) + "\" of transfer \"" +
                     LogExcerpt(WideToUtf8(transferId)) + "\" refused: not one path component");
        return false;
    }
    WriteLock lock(m_lock);
    std::shared_ptr<CViaTransferInfo>& transfer = m_transfers[transferId];
    if (!transfer)
        transfer = std::make_shared<CViaTransferInfo>(transferId);
    return transfer->PushViaTransferFileInfo(filePath, fileName, fileSize, isFolder, resumeInfo);
}

bool CViaTransferInfoList::PushTransferSlice(const std::wstring& transferId, const std::wstring& filePath,
                                             const std::wstring& fileName, std::uint64_t fileSize,
                                             std::uint64_t startOffset, std::uint64_t endOffset,
                                             bool isFolder, const char* data, std::uint64_t length)
{
    const ChangeNotice notice(*this);
    if (!IsSingleComponent(transferId) || !IsUsableFileName(fileName)) {
        LogErrorLine("relay store: slice of \"" + LogExcerpt(WideToUtf8(fileName)) + "\" of transfer \"" +
                     LogExcerpt(WideToUtf8(transferId)) + "\" refused: not one path component");
        return false;
    }
    WriteLock lock(m_lock);
    std::shared_ptr<CViaTransferInfo>& transfer = m_transfers[transferId];
    if (!transfer)
        transfer = std::make_shared<CViaTransferInfo>(transferId);
    return transfer->PushTransferSlice(filePath, fileName, fileSize, startOffset, endOffset, isFolder, data,
                                       length);
}

bool CViaTransferInfoList::ExistViaTransferFileInfo(const std::wstring& transferId,
                                                    const std::wstring& fileName)
{
    ReadLock lock(m_lock);
    const std::shared_ptr<CViaTransferInfo> transfer = Find(transferId);
    return transfer && transfer->ExistViaTransferFileInfo(fileName);
}

void CViaTransferInfoList::IsGetFileInfoViaTransferFileInfo(const std::wstring& transferId,
                                                            const std::wstring& fileName, bool value)
{
    const ChangeNotice notice(*this);
    WriteLock lock(m_lock);
    if (const auto file = FindFile(transferId, fileName))
        file->IsGetFileInfo(value);
}

bool CViaTransferInfoList::IsGetFileInfoViaTransferFileInfo(const std::wstring& transferId,
                                                            const std::wstring& fileName)
{
    ReadLock lock(m_lock);
    const auto file = FindFile(transferId, fileName);
    return file && file->IsGetFileInfo();
}

void CViaTransferInfoList::IsUploadCompletedViaTransferFileInfo(const std::wstring& transferId,
                                                                const std::wstring& fileName, bool value)
{
    const ChangeNotice notice(*this);
    WriteLock lock(m_lock);
    if (const auto file = FindFile(transferId, fileName))
        file->IsUploadCompleted(value);
}

bool CViaTransferInfoList::IsUploadCompletedViaTransferFileInfo(const std::wstring& transferId,
                                                                const std::wstring& fileName)
{
    ReadLock lock(m_lock);
    const auto file = FindFile(transferId, fileName);
    return file && file->IsUploadCompleted();
}

void CViaTransferInfoList::IsDownloadCompletedViaTransferFileInfo(const std::wstring& transferId,
                                                                  const std::wstring& fileName, bool value)
{
    const ChangeNotice notice(*this);
    WriteLock lock(m_lock);
    if (const auto file = FindFile(transferId, fileName))
        file->IsDownloadCompleted(value);
}

bool CViaTransferInfoList::IsDownloadCompletedViaTransferFileInfo(const std::wstring& transferId,
                                                                  const std::wstring& fileName)
{
    ReadLock lock(m_lock);
    const auto file = FindFile(transferId, fileName);
    return file && file->IsDownloadCompleted();
}

void CViaTransferInfoList::IsUploadCompletedViaTransferInfo(const std::wstring& transferId, bool value)
{
    const ChangeNotice notice(*this);
    WriteLock lock(m_lock);
    if (const auto transfer = Find(transferId))
        transfer->IsUploadCompleted(value);
}

bool CViaTransferInfoList::IsUploadCompletedViaTransferInfo(const std::wstring& transferId)
{
    ReadLock lock(m_lock);
    const auto transfer = Find(transferId);
    return transfer && transfer->IsUploadCompleted();
}

void CViaTransferInfoList::IsUploadCompletedViaTransferSlice(const std::wstring& transferId,
                                                             const std::wstring& fileName,
                                                             std::uint64_t endOffset, bool value)
{
    const ChangeNotice notice(*this);
    WriteLock lock(m_lock);
    if (const auto slice = FindSlice(transferId, fileName, endOffset))
        slice->IsUploadCompleted(value);
}

bool CViaTransferInfoList::IsUploadCompletedViaTransferSlice(const std::wstring& transferId,
                                                             const std::wstring& fileName,
                                                             std::uint64_t endOffset)
{
    ReadLock lock(m_lock);
    const auto slice = FindSlice(transferId, fileName, endOffset);
    return slice && slice->IsUploadCompleted();
}

void CViaTransferInfoList::IsDownloadCompletedViaTransferSlice(const std::wstring& transferId,
                                                               const std::wstring& fileName,
                                                               std::uint64_t endOffset, bool value)
{
    const ChangeNotice notice(*this);
    WriteLock lock(m_lock);
    if (const auto slice = FindSlice(transferId, fileName, endOffset))
        slice->IsDownloadCompleted(value);
}

bool CViaTransferInfoList::IsDownloadCompletedViaTransferSlice(const std::wstring& transferId,
                                                               const std::wstring& fileName,
                                                               std::uint64_t endOffset)
{
    ReadLock lock(m_lock);
    const auto slice = FindSlice(transferId, fileName, endOffset);
    return slice && slice->IsDownloadCompleted();
}

int CViaTransferInfoList::GetViaTransferFileInfoCount(const std::wstring& transferId)
{
    ReadLock lock(m_lock);
    const auto transfer = Find(transferId);
    return transfer ? transfer->GetViaTransferFileInfoCount() : 0;
}

int CViaTransferInfoList::GetViaTransferSliceCount(const std::wstring& transferId,
                                                   const std::wstring& fileName)
{
    WriteLock lock(m_lock);
    const auto file = FindFile(transferId, fileName);
    return file ? file->GetViaTransferSliceCount() : 0;
}

std::uint64_t CViaTransferInfoList::GetReceiveLength(const std::wstring& transferId,
                                                     const std::wstring& fileName, std::uint64_t endOffset)
{
    ReadLock lock(m_lock);
    const auto slice = FindSlice(transferId, fileName, endOffset);
    return slice ? slice->GetReceiveLength() : 0;
}

std::uint64_t CViaTransferInfoList::GetSendLength(const std::wstring& transferId,
                                                  const std::wstring& fileName, std::uint64_t endOffset)
{
    ReadLock lock(m_lock);
    const auto slice = FindSlice(transferId, fileName, endOffset);
    return slice ? slice->GetSendLength() : 0;
}

std::uint64_t CViaTransferInfoList::GetTransferBuffer(const std::wstring& transferId,
                                                      const std::wstring& fileName, std::uint64_t endOffset,
                                                      char* buffer, std::uint64_t capacity)
{
    ReadLock lock(m_lock);
    const auto slice = FindSlice(transferId, fileName, endOffset);
    return slice ? slice->GetTransferBuffer(buffer, capacity) : 0;
}

void CViaTransferInfoList::UnsendTransferBuffer(const std::wstring& transferId, const std::wstring& fileName,
                                                std::uint64_t endOffset, std::uint64_t count)
{
    ReadLock lock(m_lock);
    if (const auto slice = FindSlice(transferId, fileName, endOffset))
        slice->UnsendTransferBuffer(count);
}

void CViaTransferInfoList::RemoveViaTransferSlice(const std::wstring& transferId,
                                                  const std::wstring& fileName, std::uint64_t endOffset)
{
    const ChangeNotice notice(*this);
    WriteLock lock(m_lock);
    if (const auto file = FindFile(transferId, fileName))
        file->RemoveViaTransferSlice(endOffset);
}

void CViaTransferInfoList::RemoveViaTransferFileInfo(const std::wstring& transferId,
                                                     const std::wstring& fileName)
{
    const ChangeNotice notice(*this);
    WriteLock lock(m_lock);
    if (const auto transfer = Find(transferId))
        transfer->RemoveViaTransferFileInfo(fileName);
}

void CViaTransferInfoList::RemoveViaTransferInfo(const std::wstring& transferId)
{
    const ChangeNotice notice(*this);
    WriteLock lock(m_lock);
    m_transfers.erase(transferId);
}

std::shared_ptr<CViaTransferInfo> CViaTransferInfoList::GetViaTransferInfo(const std::wstring& transferId)
{
    WriteLock lock(m_lock);
    return Find(transferId);
}

void CViaTransferInfoList::SetPreviousReceiveTime(const std::wstring& transferId)
{
    WriteLock lock(m_lock);
    if (const auto transfer = Find(transferId))
        transfer->SetPreviousReceiveTime();
}

void CViaTransferInfoList::SetPreviousSendTime(const std::wstring& transferId)
{
    WriteLock lock(m_lock);
    if (const auto transfer = Find(transferId))
        transfer->SetPreviousSendTime();
}

bool CViaTransferInfoList::ReceiveTimeOut(const std::wstring& transferId)
{
    WriteLock lock(m_lock);
    const auto transfer = Find(transferId);
    return transfer && transfer->ReceiveTimeOut();
}

bool CViaTransferInfoList::SendTimeOut(const std::wstring& transferId)
{
    WriteLock lock(m_lock);
    const auto transfer = Find(transferId);
    return transfer && transfer->SendTimeOut();
}

std::wstring CViaTransferInfoList::GetResumeViaTransferFileInfo(const std::wstring& transferId,
                                                                const std::wstring& fileName)
{
    WriteLock lock(m_lock);
    const auto transfer = Find(transferId);
    return transfer ? transfer->GetResumeViaTransferFileInfo(fileName) : std::wstring();
}
