#include "engine/pagejob/PageUploadEntries.h"

#include "common/crypto/AesSizes.h"
#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/system/ScopedFileUser.h"
#include "common/text/EntryRejections.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/RefusedFiles.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/records/WebpageTransferInfo.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

// Whether the thread's file user may open the file for reading; only a
// refusal of its rights counts (a file that is gone, or a pipe, is judged
// later as for any user).
bool ReadableBySender(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno != EACCES && errno != EPERM;
}

std::wstring UploadEntryText(const WValue& entry, const wchar_t* name)
{
    return JsonValueToWideString(JsonMember(entry, name), L"");
}

} // namespace

void ListPageUploadEntries(const WValue& files, const PageUploadTarget& to, const PageUploadRules& rules)
{
    CWebpageTransferInfo& request = to.request;
    const CPropertyDataBase& settings = to.settings;
    const eTransferMode mode = request.GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const bool createRootFolder = request.IsCreateRootFolder();
    const bool sliceTransfer = request.IsSliceTransfer();
    const auto key = CopyKeyBytes<AES_KEY_LENGTH>(settings.GetCryptKey());
    const auto iv = CopyKeyBytes<AES_IV_LENGTH>(settings.GetCryptIV());
    const std::optional<LocalUser> sender = rules.actForSender ? settings.GetFileUser() : std::nullopt;

    // The entries not sent are told in one line, however many there are.
    CEntryRejections notSent(L"file entries not sent", to.logError);
    std::int32_t index = -1;
    for (const WValue& entry : files.GetArray()) {
        ++index;
        if (to.stopped())
            break;
        if (!entry.IsObject()) {
            notSent.Add(L"a file entry that is not a JSON object, left out");
            continue;
        }
        const std::wstring path = UploadEntryText(entry, L"filePath");
        const std::wstring shownPath = LogExcerpt(path);
        const std::wstring basePath = UploadEntryText(entry, L"basePath");
        const std::wstring rootName = UploadEntryText(entry, L"rootName");
        const std::wstring viaUrl = rules.takeViaUrl ? UploadEntryText(entry, L"viaUrl") : std::wstring();
        const std::string rowId = JsonValueToString(JsonMember(entry, L"rowID"), "");
        const std::string boxId = JsonValueToString(JsonMember(entry, L"boxId"), "");
        const bool hasUrl = entry.FindMember(L"uploadUrl") != entry.MemberEnd();
        const std::wstring url = hasUrl ? UploadEntryText(entry, L"uploadUrl") : request.GetTransferServer();
        const WValue& postData = JsonMember(entry, L"postData");
        const WValue& yelInfo = JsonMember(entry, L"yelInfo");
        const auto refuse = [&](const RefusedSource& why, const std::wstring& reason) {
            notSent.Add(shownPath + L": " + reason + L", not sent");
            if (ListRefusedUploadSource(to.target, url, path, why, rowId, boxId)) {
                ++to.listed;
                ++to.refused;
            }
        };
        if (url.empty()) {
            // An entry that asks for no server of its own is passed over; a
            // request without any server has nowhere to send its files.
            if (request.GetTransferServer().empty())
                refuse(NoServerRefusal(), L"no \"transferServer\" nor \"uploadUrl\"");
            continue;
        }
        if (settings.IsDisableClientIO()) {
            to.target.InsertVirtualUploadFileInfo(
                mode, url, JsonValueToUIntmax_t(JsonMember(entry, L"fileSize"), 0), key.data(), iv.data());
            ++to.listed;
            continue;
        }
        if (rules.stopAtListLimit && (to.target.IsMaxFileError() || to.jobList.IsMaxFileError()))
            break;

        boost::system::error_code error;
        boost::system::error_code folderError;
        const fs::path local(WideToUtf8(path));
        fs::file_status status;
        bool empty = false;
        {
            CScopedFileUser asUser(sender);
            if (!asUser.Ok()) {
                refuse(FileAccessRefusal(), L"cannot act for the user who asked");
                continue;
            }
            status = fs::status(local, error);
            if (!error && fs::is_directory(status)) {
                empty = fs::is_empty(local, folderError);
            } else if (!error && rules.actForSender && !ReadableBySender(local)) {
                refuse(FileAccessRefusal(), L"the user who asked may not read it");
                continue;
            }
        }
        if (error &&
            (error != boost::system::errc::no_such_file_or_directory || !request.IsMassFileTransfer())) {
            refuse(FileAccessRefusal(), Utf8ToWide(error.message()));
            continue;
        }
        if (!error && fs::is_regular_file(status) &&
            CDownloadNameRegistry::Instance()->IsBeingWritten(path)) {
            refuse(FileAccessRefusal(), L"a download still writes it");
            continue;
        }
        bool announce = request.IsMassFileTransfer();
        if (!error && fs::is_directory(status)) {
            if (folderError) {
                refuse(FileAccessRefusal(), L"the folder cannot be read");
                continue;
            }
            announce = announce || !empty;
        }
        if (announce) {
            auto item = std::make_shared<CAdditionUploadFileInfo>(url, path, mode, createRootFolder,
                                                                  sliceTransfer, rowId, boxId);
            item->SetBasePath(basePath);
            item->SetRootFolderName(rootName);
            item->SetPostData(postData);
            item->SetYelInfo(yelInfo);
            item->SetEncryptKey(key.data());
            item->SetEncryptIV(iv.data());
            item->IsCheckAnotherProcess(settings.IsCheckAnotherProcess());
            if (rules.exclude)
                item->SetExcludeFileCallback(rules.exclude);
            to.additions.Push(item);
            if (to.ecmAdditions)
                to.ecmAdditions->Push(item);
            ++to.listed;
            continue;
        }
        std::map<std::wstring, CThumbnailFileInfo> images;
        try {
            images = to.images(index, path);
        } catch (const std::exception& failure) {
            notSent.Add(L"cannot make the images of " + shownPath + L": " + Utf8ToWide(failure.what()));
            continue;
        }
        if (images.empty())
            images.emplace(path, CThumbnailFileInfo(path, false));
        // The sources are listed with their user's rights; the job's own
        // made copies with the process's.
        for (const auto& image : images) {
            const std::optional<LocalUser> owner =
                rules.actForSender ? settings.FileUserFor(image.second.GetFilePath()) : std::nullopt;
            CScopedFileUser asUser(owner);
            if (!asUser.Ok())
                continue;
            to.target.InsertUploadFileInfo(mode, url, viaUrl, image.second.GetFilePath(),
                                           UploadEntryText(entry, L"uniqueFileName"), postData, yelInfo,
                                           createRootFolder, sliceTransfer, image.second.IsRemove(),
                                           key.data(), iv.data(), basePath, rootName, rowId, boxId);
        }
        ++to.listed;
    }
}
