// getFileInfo: where an uploaded file is stored, under the peer's policy for
// names that exist already, and a small file carried whole.
#include "agent/upload/TolvServerModule.h"

#include "common/file/TolvaneFile.h"
#include "common/log/TolvLog.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <boost/filesystem/operations.hpp>
#include <fcntl.h>

namespace fs = boost::filesystem;

namespace {

const wchar_t kFolderNotCreated[] = L"디렉토리 생성 예외 발생";
const wchar_t kNoSaveName[] = L"저장 파일명 에러";

// A name the peer gives stays inside the folder: not absolute, and no ".."
// that climbs out of it.
bool NameStaysInside(const std::wstring& name)
{
    if (name.empty())
        return true;
    const fs::path path(WideToUtf8(ConvertFilePath(name)));
    if (path.is_absolute())
        return false;
    int depth = 0;
    for (const fs::path& step : path) {
        if (step == "..")
            --depth;
        else if (step != "." && !step.empty())
            ++depth;
        if (depth < 0)
            return false;
    }
    return depth > 0;
}

bool OpenAndClose(const CFolderHandle& folder, const std::string& name, int flags)
{
    CTolvaneFile file;
    if (!folder.OpenFile(name, flags | O_RDWR | O_CREAT, file))
        return false;
    file.Close();
    return true;
}

std::string JoinFolderName(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return name.empty() ? folder : folder + "/" + name;
}

} // namespace

std::wstring CTolvServerModule::GetFileInfo()
{
    std::uint64_t fileSize = 0;
    eDuplicationFile policy = DUPLICATION_FILE_NUMBERING;
    if (!ReadUnsigned(L"_filesize", fileSize) || !ReadPolicy(policy))
        return std::wstring();
    const std::wstring origName = GetValue(L"_orig_filename");
    const std::wstring newName = GetValue(L"_newname");
    const bool compressed = IsOn(L"_compressed");
    const bool encrypt = IsOn(L"_encrypt");
    const bool emptyFolder = IsOn(L"_empty_folder");

    std::wstring saveName = origName;
    std::wstring base = GetValue(L"_rootPath").empty() ? m_destPath : GetValue(L"_rootPath");
    if (base.empty()) {
        boost::system::error_code error;
        base = Utf8ToWide(fs::current_path(error).string());
    }
    const std::wstring saveFolder =
        ConvertFilePath(AppendPath(AppendPath(base, GetValue(L"_subdir")), GetValue(L"_folder")));
    std::wstring requestedPath = AppendPath(saveFolder, saveName);
    std::wstring needNewUpload = L"1";
    std::wstring skip = L"0";
    auto folderError = [&](const std::wstring& detail) {
        m_fileCode = ReceiverCodeText(ReceiverCode::FolderNotMade);
        return SetCustomError(m_fileCode, kFolderNotCreated, detail, true, false);
    };
    auto nameError = [&] {
        m_fileCode = ReceiverCodeText(ReceiverCode::NoSaveName);
        return SetCustomError(m_fileCode, kNoSaveName, requestedPath, true, false);
    };

    std::string folder;
    if (!ConfineName(saveFolder, folder))
        return folderError(saveFolder);
    if (!NameStaysInside(origName) || !NameStaysInside(newName)) {
        LogErrorLine("upload: file name leaves its folder: " + LogExcerpt(WideToUtf8(origName)) + " " +
                     LogExcerpt(WideToUtf8(newName)));
        return nameError();
    }
    std::wstring savePath = requestedPath;

    if (!IsOn(L"_disableIO")) {
        const CFolderHandle& receive = ReceiveFolder();
        std::unique_lock<std::mutex> lock(m_existFileMutex);
        if (!receive.MakeFolders(folder)) {
            LogErrorLine("upload: folder " + LoggedPath(folder) + " cannot be created");
            return folderError(saveFolder);
        }
        const std::string requested = JoinFolderName(folder, WideToUtf8(saveName));
        if (emptyFolder) {
            if (!receive.MakeFolders(requested))
                return folderError(requestedPath);
        } else {
            if (!newName.empty()) {
                saveName = newName;
            } else if (policy == DUPLICATION_FILE_NOSEND) {
                if (receive.Exists(requested))
                    skip = L"1";
                else
                    saveName = RenameFile(Utf8ToWide(FullPath(folder)), origName, compressed, policy, false);
            } else {
                saveName = RenameFile(Utf8ToWide(FullPath(folder)), origName, compressed, policy, false);
            }
            if (saveName.empty())
                return nameError();
            savePath = AppendPath(saveFolder, saveName);
            const std::string saveFile = JoinFolderName(folder, WideToUtf8(saveName));
            if (skip != L"1") {
                const bool exists = receive.Exists(saveFile);
                bool opened;
                if (exists && (!newName.empty() || policy == DUPLICATION_FILE_RELAY)) {
                    opened = OpenAndClose(receive, saveFile, 0);
                    needNewUpload = L"0";
                } else {
                    opened = OpenAndClose(receive, saveFile, O_TRUNC);
                }
                if (!opened) {
                    m_fileCode = ReceiverCodeText(ReceiverCode::FolderMissing);
                    LogErrorLine("upload: " + LoggedPath(saveFile) + " cannot be created");
                    return Element(L"file_code", m_fileCode);
                }
            }
        }
        lock.unlock();

        if (m_isFileData && !emptyFolder && skip != L"1") {
            std::uint64_t encryptedSize = fileSize, compressedSize = fileSize;
            // A size of the encrypted or compressed form that is no number
            // leaves "_filesize" in its place.
            auto optionalSize = [&](const wchar_t* field, std::uint64_t& value) {
                const std::wstring text = GetValue(field);
                bool number = !text.empty() && text.size() <= 19;
                for (wchar_t c : text)
                    number = number && c >= L'0' && c <= L'9';
                if (number)
                    value = std::stoull(WideToUtf8(text));
            };
            optionalSize(L"_encryptFileSize", encryptedSize);
            optionalSize(L"_compressedFileSize", compressedSize);
            const std::string saveFile = JoinFolderName(folder, WideToUtf8(saveName));
            WriteFile(saveFile, encrypt ? encryptedSize : fileSize, 0);
            CloseFile();
            const std::uint64_t expected = compressed ? compressedSize : encrypt ? encryptedSize : fileSize;
            std::uint64_t size = 0;
            const bool measured = RegularFileSize(saveFile, size);
            if (!measured || size != expected) {
                m_fileCode = ReceiverCodeText(ReceiverCode::SizeDiffers);
                LogErrorLine("upload: carried file " + LoggedPath(saveFile) + " has the wrong size");
                return Element(L"file_code", m_fileCode) + Element(L"file_Path", savePath) +
                       Element(L"file_size", std::to_wstring(measured ? size : 0)) +
                       Element(L"check_file_size", std::to_wstring(expected));
            }
            needNewUpload = L"0";
        }
    }

    return Element(L"file_code", m_fileCode) + Element(L"file_index", GetValue(L"_index")) +
           Element(L"file_origfilename", origName) + Element(L"file_savefilename", saveName) +
           Element(L"file_filesize", GetValue(L"_filesize")) +
           Element(L"file_clientpath", GetValue(L"_clientpath")) + Element(L"file_savepath", savePath) +
           Element(L"file_componentname", GetValue(L"_componentname")) +
           Element(L"file_neednewupload", needNewUpload) + Element(L"file_skip", skip) +
           Element(L"server_latitude", m_latitude) + Element(L"server_longitude", m_longitude);
}
