// The upload receiver's request frame, body streaming, slice writes,
// attachFile with its merged-slice split, speedCheck and custom errors.
#include "agent/upload/TolvServerModule.h"

#include "agent/httpkit/HttpKit.h"

#include "common/constants/ProtocolNames.h"
#include "common/crypto/Encryption.h"
#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/http/TolvIntegrity.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <rapidjson/document.h>
#include <string_view>

namespace fs = boost::filesystem;

namespace {

constexpr std::size_t kCopyBlock = 8192;

// Path text without a trailing "/" or "/." (lexically_normal leaves them).
std::string PlainPathText(const fs::path& path)
{
    std::string text = path.string();
    while (text.size() > 1 &&
           (text.back() == '/' || (text.size() > 2 && text.compare(text.size() - 2, 2, "/.") == 0)))
        text.erase(text.back() == '/' ? text.size() - 1 : text.size() - 2);
    return text;
}

// Names beneath the receive folder: "" is the folder itself.
std::string JoinReceivedName(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return name.empty() ? folder : folder + "/" + name;
}

std::string ParentName(const std::string& name)
{
    const std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// The name lies in the folder or below it.
bool IsWithinName(const std::string& name, const std::string& folder)
{
    std::string ignored;
    return folder.empty() || name == folder || CFolderHandle::RelativeName(folder, name, ignored);
}

bool ParseDecimal(const std::wstring& text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

std::uint64_t Room(std::uint64_t start, std::uint64_t end, std::uint64_t written)
{
    // end - start + 1 - written, and nothing when that is not positive.
    if (end < start || end - start + 1 <= written)
        return 0;
    return end - start + 1 - written;
}

// Every field the upload verbs and the relay read, in order.
const wchar_t* const kReadFields[] = {
    L"_action",
    L"_check_integrity",
    L"_clientpath",
    L"_componentname",
    L"_compress_crc32",
    L"_compress_upload_type",
    L"_compressed",
    L"_compressedFileSize",
    L"_compressed_size",
    L"_cookie",
    L"_crc32",
    L"_destVerifyKey",
    L"_destination",
    L"_disableIO",
    L"_duplicationFile",
    L"_empty_folder",
    L"_encrypt",
    L"_encryptFileSize",
    L"_endOffset",
    L"_end_offset",
    L"_fileId",
    L"_fileList",
    L"_fileName",
    L"_fileSize",
    L"_filepath",
    L"_filesize",
    L"_finish",
    L"_folder",
    L"_i",
    L"_index",
    L"_integrity_crc32",
    L"_integrity_end_offset",
    L"_integrity_md5",
    L"_integrity_start_offset",
    L"_isFolder",
    L"_isfolder",
    L"_k",
    L"_md5",
    L"_merge",
    L"_mergeFileInfo",
    L"_merging",
    L"_new_filename",
    L"_newname",
    L"_origVerifyKey",
    L"_orig_filename",
    L"_orig_start_offset",
    L"_partETags",
    L"_presigngedUrl",
    L"_product",
    L"_public",
    L"_resumeInfo",
    L"_rootPath",
    L"_serverpath",
    L"_slice_transfer",
    L"_startOffset",
    L"_start_offset",
    L"_subdir",
    L"_tolvane",
    L"_transferId",
    L"_uncompressed_size",
    L"_unique_filename",
    L"_unique_filepath",
    L"_uploadId",
    L"_verifyKey",
    L"_viaIndex",
    L"_viaUrls",
};

} // namespace

std::mutex CTolvServerModule::m_existFileMutex;

std::uint64_t CTolvServerModule::WideCopiesOf(const std::wstring& name) const
{
    const auto read = std::lower_bound(
        std::begin(kReadFields), std::end(kReadFields), name,
        [](const wchar_t* field, const std::wstring& wanted) { return wanted.compare(field) > 0; });
    return read != std::end(kReadFields) && name == *read ? 8 : 0;
}

struct CTolvServerModule::SliceTarget {
    std::string name; // beneath the receive folder
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t fileSize = 0;
    bool disableIO = false;
    bool merge = false;
};

CTolvServerModule::CTolvServerModule(const std::wstring& destPath, std::int64_t clientMaxBodySize)
    : m_destPath(destPath), m_clientMaxBodySize(clientMaxBodySize)
{
}

CTolvServerModule::CTolvServerModule(const std::wstring& destPath, std::int64_t clientMaxBodySize,
                                     const std::wstring& latitude, const std::wstring& longitude)
    : m_destPath(destPath), m_clientMaxBodySize(clientMaxBodySize), m_latitude(latitude),
      m_longitude(longitude)
{
}

CTolvServerModule::~CTolvServerModule()
{
    CloseFile();
}

bool CTolvServerModule::Parse(mg_connection* connection)
{
    const char* length = mg_get_header(connection, "Content-Length");
    std::uint64_t declared = 0;
    if (length != nullptr && ParseDecimal(Utf8ToWide(length), declared) && m_clientMaxBodySize >= 0 &&
        declared > static_cast<std::uint64_t>(m_clientMaxBodySize)) {
        Refuse("body of " + LogExcerpt(length) + " bytes is above the largest upload request");
        return false;
    }
    return CTolvParser::Parse(connection);
}

void CTolvServerModule::Refuse(const std::string& reason)
{
    m_refused = true;
    LogErrorLine("upload request refused: " + reason);
}

std::wstring CTolvServerModule::Element(const std::wstring& name, const std::wstring& value)
{
    return L"<" + name + L">" + value + L"</" + name + L">\n";
}

bool CTolvServerModule::ReadUnsigned(const wchar_t* field, std::uint64_t& value, const std::uint64_t* emptyAs)
{
    const std::wstring text = GetValue(field);
    if (text.empty() && emptyAs != nullptr) {
        value = *emptyAs;
        return true;
    }
    if (ParseDecimal(text, value))
        return true;
    Refuse(WideToUtf8(field) + " \"" + LogExcerpt(WideToUtf8(text)) + "\" is not a decimal number");
    return false;
}

bool CTolvServerModule::ReadPolicy(eDuplicationFile& policy)
{
    std::wstring text = GetValue(L"_duplicationFile");
    if (text.empty()) {
        policy = DUPLICATION_FILE_NUMBERING;
        return true;
    }
    const bool negative = text[0] == L'-';
    std::uint64_t magnitude = 0;
    if (!ParseDecimal(negative || text[0] == L'+' ? text.substr(1) : text, magnitude) ||
        magnitude > (negative ? 2147483648ull : 2147483647ull)) {
        Refuse("_duplicationFile \"" + LogExcerpt(WideToUtf8(text)) + "\" is not a decimal number");
        return false;
    }
    policy = static_cast<eDuplicationFile>(negative ? -static_cast<std::int64_t>(magnitude)
                                                    : static_cast<std::int64_t>(magnitude));
    return true;
}

bool CTolvServerModule::ConfineName(const std::wstring& path, std::string& name) const
{
    boost::system::error_code error;
    const fs::path base = m_destPath.empty() ? fs::current_path(error) : fs::path(WideToUtf8(m_destPath));
    fs::path target(WideToUtf8(ConvertFilePath(path)));
    if (target.empty()) {
        LogErrorLine("upload path refused: empty");
        return false;
    }
    if (target.is_relative())
        target = base / target;
    const std::string baseText = PlainPathText(base.lexically_normal());
    const std::string targetText = PlainPathText(target.lexically_normal());
    name.clear();
    if (targetText == baseText || CFolderHandle::RelativeName(baseText, targetText, name))
        return true;
    LogErrorLine("upload path refused, outside the receive folder: " + LogExcerpt(WideToUtf8(path)));
    return false;
}

const CFolderHandle& CTolvServerModule::ReceiveFolder() const
{
    if (!m_receiveFolderTried) {
        m_receiveFolderTried = true;
        boost::system::error_code error;
        const std::string base =
            PlainPathText((m_destPath.empty() ? fs::current_path(error) : fs::path(WideToUtf8(m_destPath)))
                              .lexically_normal());
        m_receiveFolder = CFolderHandle::Open(base);
        if (!m_receiveFolder.IsOpen())
            LogErrorLine("upload: receive folder " + base + " cannot be opened");
        // What another sender's transfer leaves here is the agent's alone,
        // as the relay's spool files are: no other local user reads it.
        m_receiveFolder.KeepPrivate();
    }
    return m_receiveFolder;
}

std::string CTolvServerModule::FullPath(const std::string& name) const
{
    return JoinReceivedName(ReceiveFolder().Path(), name);
}

std::string CTolvServerModule::LoggedPath(const std::string& name) const
{
    return LogExcerpt(FullPath(name));
}

bool CTolvServerModule::HasMetaKey(const std::wstring& transferId)
{
    std::lock_guard<std::mutex> lock(m_metaMutex);
    return m_metaKeyList.count(transferId) != 0 && m_metaIvList.count(transferId) != 0;
}

bool CTolvServerModule::FindMetaKey(const std::wstring& transferId, unsigned char* key, unsigned char* iv)
{
    std::lock_guard<std::mutex> lock(m_metaMutex);
    auto foundKey = m_metaKeyList.find(transferId);
    auto foundIv = m_metaIvList.find(transferId);
    if (foundKey == m_metaKeyList.end() || foundIv == m_metaIvList.end())
        return false;
    std::memcpy(key, foundKey->second->data(), AES_KEY_LENGTH);
    std::memcpy(iv, foundIv->second->data(), AES_IV_LENGTH);
    return true;
}

bool CTolvServerModule::Run()
{
    std::wstring action = GetValue(L"_action");
    unsigned char key[AES_KEY_LENGTH];
    unsigned char iv[AES_IV_LENGTH];
    if (FindMetaKey(GetValue(L"_transferId"), key, iv)) {
        const std::wstring decrypted =
            CEncryption(key, iv).AESStringDecrypt(action, CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
        if (!decrypted.empty())
            action = decrypted;
    }
    std::wstring reply;
    if (action == L"getServerInfo")
        reply = GetServerInfo();
    else if (action == L"speedCheck")
        reply = SpeedCheck();
    else if (action == L"getFileInfo")
        reply = GetFileInfo();
    else if (action == L"attachFile")
        reply = AttachFile();
    else if (action == L"attachFileCompleted")
        reply = AttachFileCompleted();
    else if (action == L"getVerifyKey")
        reply = GetVerifyKey();
    else {
        Refuse("unknown action \"" + LogExcerpt(WideToUtf8(action)) + "\"");
        return false;
    }
    if (m_refused) {
        m_result.clear();
        return false;
    }
    m_result = WideToUtf8(reply);
    return true;
}

bool CTolvServerModule::Parsing(const char* data, std::uint64_t count)
{
    std::wstring action = GetValue(L"_action");
    if (m_isFileData) {
        if (action == L"attachFile")
            return WriteFile(data, count);
        return CTolvParser::Parsing(data, count);
    }
    const bool parsed = CTolvParser::Parsing(data, count);
    if (!parsed)
        return false;
    // The chunk may have brought the verb's own field.
    action = GetValue(L"_action");
    if (action == L"speedCheck") {
        std::lock_guard<std::mutex> lock(m_postMutex);
        m_post.Clear();
    } else if (action == L"attachFile" || action == L"getFileInfo") {
        {
            std::lock_guard<std::mutex> lock(m_postMutex);
            const char* held = m_post.GetData();
            const std::string_view bytes(held == nullptr ? "" : held,
                                         held == nullptr ? 0 : m_post.GetWrittenSize());
            const std::string_view::size_type name = bytes.find(POST_FILENAME_START);
            const std::string_view::size_type type =
                name == std::string_view::npos
                    ? name
                    : bytes.find(POST_CONTENTTYPE_START, name + std::strlen(POST_FILENAME_START));
            const std::string_view::size_type end =
                type == std::string_view::npos
                    ? type
                    : bytes.find(POST_CONTENTTYPE_END, type + std::strlen(POST_CONTENTTYPE_START));
            if (end != std::string_view::npos) {
                m_post.Remove_First_Of(end + std::strlen(POST_CONTENTTYPE_END));
                m_isFileData = true;
            }
        }
        if (m_isFileData && action == L"attachFile")
            return WriteFile();
    }
    return parsed;
}

bool CTolvServerModule::ReadSliceTarget(SliceTarget& target)
{
    std::uint64_t origStart = 0;
    if (!ReadUnsigned(L"_start_offset", target.start) || !ReadUnsigned(L"_end_offset", target.end) ||
        !ReadUnsigned(L"_orig_start_offset", origStart) || !ReadUnsigned(L"_filesize", target.fileSize))
        return false;
    target.disableIO = IsOn(L"_disableIO");
    target.merge = IsOn(L"_merge");
    if (target.disableIO)
        return true;
    std::wstring path = ConvertFilePath(GetValue(L"_serverpath"));
    if (target.merge)
        path += L"." + std::to_wstring(origStart);
    if (!ConfineName(path, target.name) || target.name.empty()) {
        m_fileCode = ReceiverCodeText(ReceiverCode::WriteFailed);
        return false;
    }
    return true;
}

bool CTolvServerModule::OpenSliceTarget(const SliceTarget& target)
{
    if (m_file.IsOpen())
        return true;
    if (!ReceiveFolder().OpenFile(target.name, O_RDWR | O_CREAT, m_file)) {
        const bool noFolder = errno == ENOENT || errno == ENOTDIR;
        m_fileCode = noFolder ? ReceiverCodeText(ReceiverCode::FolderMissing)
                              : ReceiverCodeText(ReceiverCode::WriteFailed);
        LogErrorLine("upload: " + LoggedPath(target.name) +
                     (noFolder ? " has no folder" : " cannot be opened"));
        return false;
    }
    const std::uint64_t position = target.merge ? m_writtenSize : m_writtenSize + target.start;
    if (m_file.Seek(position, SEEK_SET) != static_cast<std::int64_t>(position)) {
        m_fileCode = ReceiverCodeText(ReceiverCode::WriteFailed);
        LogErrorLine("upload: " + LoggedPath(target.name) + " cannot be positioned");
        return false;
    }
    return true;
}

bool CTolvServerModule::WriteFile()
{
    std::lock_guard<std::mutex> postLock(m_postMutex);
    std::unique_lock<std::shared_mutex> sizeLock(m_writtenSizeMutex);
    SliceTarget target;
    if (!ReadSliceTarget(target))
        return false;
    if (target.disableIO) {
        m_writtenSize += m_post.GetWrittenSize();
        m_post.Clear();
        return true;
    }
    if (!OpenSliceTarget(target))
        return false;
    if (target.fileSize != 0) {
        const std::uint64_t room = Room(target.start, target.end, m_writtenSize);
        if (m_post.GetWrittenSize() > room)
            m_post.Remove_Last_Of(m_post.GetWrittenSize() - room);
        if (m_post.GetWrittenSize() > 0 && !m_file.WriteAll(m_post.GetData(), m_post.GetWrittenSize())) {
            m_fileCode = ReceiverCodeText(ReceiverCode::WriteFailed);
            LogErrorLine("upload: writing " + LoggedPath(target.name) + " failed");
            return false;
        }
    }
    m_writtenSize += m_post.GetWrittenSize();
    m_post.Clear();
    return true;
}

bool CTolvServerModule::WriteFile(const char* data, std::uint64_t size)
{
    std::unique_lock<std::shared_mutex> sizeLock(m_writtenSizeMutex);
    SliceTarget target;
    if (!ReadSliceTarget(target))
        return false;
    if (target.disableIO || target.fileSize == 0) {
        if (!target.disableIO && !OpenSliceTarget(target))
            return false;
        m_writtenSize += size;
        return true;
    }
    if (!OpenSliceTarget(target))
        return false;
    const std::uint64_t count = std::min(size, Room(target.start, target.end, m_writtenSize));
    if (count > 0 && !m_file.WriteAll(data, count)) {
        m_fileCode = ReceiverCodeText(ReceiverCode::WriteFailed);
        LogErrorLine("upload: writing " + LoggedPath(target.name) + " failed");
        return false;
    }
    m_writtenSize += count;
    return true;
}

bool CTolvServerModule::WriteFile(const std::string& name, std::uint64_t limit, std::uint64_t offset)
{
    std::lock_guard<std::mutex> postLock(m_postMutex);
    std::unique_lock<std::shared_mutex> sizeLock(m_writtenSizeMutex);
    if (IsOn(L"_disableIO")) {
        m_writtenSize += m_post.GetWrittenSize();
        m_post.Clear();
        return true;
    }
    if (!m_file.IsOpen()) {
        if (!ReceiveFolder().OpenFile(name, O_RDWR | O_CREAT, m_file)) {
            m_fileCode = errno == ENOENT || errno == ENOTDIR ? ReceiverCodeText(ReceiverCode::FolderMissing)
                                                             : ReceiverCodeText(ReceiverCode::WriteFailed);
            return false;
        }
        if (m_file.Seek(offset, SEEK_SET) != static_cast<std::int64_t>(offset)) {
            m_fileCode = ReceiverCodeText(ReceiverCode::WriteFailed);
            return false;
        }
    }
    // The form's closing delimiter follows the carried bytes; it is no part
    // of the file, also when the file is shorter than announced.
    const std::string closing = "\r\n" + m_boundary + "--\r\n";
    const char* held = m_post.GetData();
    if (held != nullptr && m_post.GetWrittenSize() >= closing.size() &&
        std::string_view(held + m_post.GetWrittenSize() - closing.size(), closing.size()) == closing)
        m_post.Remove_Last_Of(closing.size());
    if (m_post.GetWrittenSize() > limit)
        m_post.Remove_Last_Of(m_post.GetWrittenSize() - limit);
    if (m_post.GetWrittenSize() > 0 && !m_file.WriteAll(m_post.GetData(), m_post.GetWrittenSize())) {
        m_fileCode = ReceiverCodeText(ReceiverCode::WriteFailed);
        return false;
    }
    m_writtenSize += m_post.GetWrittenSize();
    m_post.Clear();
    return true;
}

std::wstring CTolvServerModule::SpeedCheck()
{
    return Element(L"file_code", m_fileCode);
}

std::wstring CTolvServerModule::AttachFile()
{
    std::uint64_t start = 0, end = 0, origStart = 0, fileSize = 0;
    if (!ReadUnsigned(L"_start_offset", start) || !ReadUnsigned(L"_end_offset", end) ||
        !ReadUnsigned(L"_orig_start_offset", origStart) || !ReadUnsigned(L"_filesize", fileSize))
        return std::wstring();
    std::uint64_t digestStart = start, digestEnd = end;
    if (!ReadUnsigned(L"_integrity_start_offset", digestStart, &start) ||
        !ReadUnsigned(L"_integrity_end_offset", digestEnd, &end))
        return std::wstring();
    const bool disableIO = IsOn(L"_disableIO");
    const bool merge = IsOn(L"_merge");
    std::wstring workingPath = ConvertFilePath(GetValue(L"_serverpath"));
    if (merge)
        workingPath += L"." + std::to_wstring(origStart);
    std::string confined;
    const bool usable = disableIO || (ConfineName(workingPath, confined) && !confined.empty());
    if (!usable)
        m_fileCode = ReceiverCodeText(ReceiverCode::WriteFailed);

    if (usable && !disableIO && fileSize != 0) {
        const std::wstring crc32 = GetValue(L"_crc32");
        const std::wstring md5 = GetValue(L"_md5");
        const std::uint64_t length = digestEnd >= digestStart ? digestEnd - digestStart + 1 : 0;
        CTolvIntegrity integrity(ReceiveFolder(), confined);
        bool differs = false;
        if (!crc32.empty())
            differs = length == 0 || integrity.GetCRC32(digestStart, length, kDigestBlock) != crc32;
        else if (!md5.empty())
            differs = length == 0 || integrity.GetMD5(digestStart, length, kDigestBlock) != md5;
        if (differs) {
            m_fileCode = ReceiverCodeText(ReceiverCode::DigestDiffers);
            LogErrorLine("upload: slice digest of " + LoggedPath(confined) + " differs");
        }
    }
    if (usable && !disableIO && merge && m_fileCode == ReceiverCodeText(ReceiverCode::Success))
        SplitMergedSlice(confined, origStart);

    std::wstring reply = Element(L"file_code", m_fileCode);
    if (m_fileCode == ReceiverCodeText(ReceiverCode::Success)) {
        reply += Element(L"file_index", GetValue(L"_index"));
        reply += Element(L"file_origfilename", GetValue(L"_orig_filename"));
        reply += Element(L"file_savefilename", GetValue(L"_new_filename"));
        reply += Element(L"file_filesize", GetValue(L"_filesize"));
        reply += Element(L"file_clientpath", GetValue(L"_clientpath"));
        reply += Element(L"file_savepath", workingPath);
        reply += Element(L"file_componentname", GetValue(L"_componentname"));
    }
    return reply;
}

void CTolvServerModule::SplitMergedSlice(const std::string& mergeName, std::uint64_t origStart)
{
    const CFolderHandle& receive = ReceiveFolder();
    auto removeMergeFile = [&] {
        CloseFile();
        receive.Remove(mergeName);
    };
    const std::string description = WideToUtf8(GetValue(L"_mergeFileInfo"));
    if (!ChargeBodyMemory(JsonDocumentBytes(description))) {
        m_fileCode = ReceiverCodeText(ReceiverCode::MergeSplitFailed);
        Refuse("merged slice description too large to read");
        removeMergeFile();
        return;
    }
    rapidjson::Document members;
    if (!ParseJson(members, description)) {
        m_fileCode = ReceiverCodeText(ReceiverCode::MergeSplitFailed);
        LogErrorLine("upload: merged slice description is not JSON");
        removeMergeFile();
        return;
    }
    CTolvaneFile merged;
    if (!receive.OpenFile(mergeName, O_RDONLY, merged))
        return;
    CTolvaneFileCloser closeMerged(merged);
    const std::string base = ParentName(mergeName);
    const std::string baseText = FullPath(base);
    auto fail = [&](const std::string& what) {
        m_fileCode = ReceiverCodeText(ReceiverCode::MergeSplitFailed);
        LogErrorLine("upload: merged member " + what);
    };
    if (members.IsArray()) {
        for (const rapidjson::Value& member : members.GetArray()) {
            const std::string name = JsonValueToString(JsonMember(member, "fileName"), "");
            const std::string subFolder = JsonValueToString(JsonMember(member, "subFolder"), "");
            const bool isFolder = JsonValueToBool(JsonMember(member, "isFolder"), false);
            std::string folder, memberName;
            if ((!subFolder.empty() && subFolder[0] == '/') || (!name.empty() && name[0] == '/') ||
                !ConfineName(Utf8ToWide((fs::path(baseText) / subFolder).string()), folder) ||
                !ConfineName(Utf8ToWide((fs::path(baseText) / subFolder / name).string()), memberName) ||
                memberName.empty() || !IsWithinName(memberName, base)) {
                fail("path refused: " + LogExcerpt(subFolder + "/" + name));
                break;
            }
            if (isFolder) {
                if (!receive.MakeFolders(memberName)) {
                    fail("folder not created: " + LoggedPath(memberName));
                    break;
                }
                continue;
            }
            receive.MakeFolders(folder);
            CTolvaneFile file;
            if (!receive.OpenFile(memberName, O_RDWR | O_CREAT, file)) {
                fail("not opened: " + LoggedPath(memberName));
                break;
            }
            CTolvaneFileCloser closeFile(file);
            const std::uint64_t fileSize = JsonValueToUIntmax_t(JsonMember(member, "fileSize"), 0);
            const std::uint64_t startOffset = JsonValueToUIntmax_t(JsonMember(member, "startOffset"), 0);
            const std::uint64_t endOffset = JsonValueToUIntmax_t(JsonMember(member, "endOffset"), 0);
            const std::uint64_t mergeOffset = JsonValueToUIntmax_t(JsonMember(member, "mergeOffset"), 0);
            if (fileSize == 0)
                continue;
            if (startOffset != 0 &&
                file.Seek(startOffset, SEEK_SET) != static_cast<std::int64_t>(startOffset)) {
                fail("not positioned: " + LoggedPath(memberName));
                break;
            }
            if (mergeOffset < origStart || merged.Seek(mergeOffset - origStart, SEEK_SET) !=
                                               static_cast<std::int64_t>(mergeOffset - origStart)) {
                fail("range not found in the merged slice: " + LoggedPath(memberName));
                break;
            }
            std::uint64_t left = endOffset >= startOffset ? endOffset - startOffset + 1 : 0;
            char buffer[kCopyBlock];
            while (left > 0) {
                const std::int32_t read = merged.Read(
                    buffer, static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kCopyBlock)));
                if (read <= 0 || !file.WriteAll(buffer, static_cast<std::uint64_t>(read))) {
                    fail("bytes short: " + LoggedPath(memberName));
                    break;
                }
                left -= static_cast<std::uint64_t>(read);
            }
        }
    }
    removeMergeFile();
}

std::wstring CTolvServerModule::SetCustomError(const std::wstring& code, const std::wstring& message,
                                               const std::wstring& detail, bool confirm, bool cancel)
{
    return Element(L"file_code", code) + Element(L"file_custommsg", message) +
           Element(L"file_customdetail", detail) + Element(L"file_confirm", confirm ? L"true" : L"false") +
           Element(L"file_cancel", cancel ? L"true" : L"false");
}

bool CTolvServerModule::CloseFile()
{
    std::unique_lock<std::shared_mutex> sizeLock(m_writtenSizeMutex);
    return m_file.IsOpen() && m_file.Close();
}

void CTolvServerModule::SetEncryptIV(const unsigned char* iv)
{
    std::memcpy(m_encryptIV, iv, AES_IV_LENGTH);
}

void CTolvServerModule::SetEncryptKey(const unsigned char* key)
{
    std::memcpy(m_encryptKey, key, AES_KEY_LENGTH);
}

std::uint64_t CTolvServerModule::GetWrittenSize() const
{
    std::shared_lock<std::shared_mutex> sizeLock(m_writtenSizeMutex);
    return m_writtenSize;
}

void CTolvServerModule::IncWrittenSize(std::uint64_t count)
{
    std::unique_lock<std::shared_mutex> sizeLock(m_writtenSizeMutex);
    m_writtenSize += count;
}
