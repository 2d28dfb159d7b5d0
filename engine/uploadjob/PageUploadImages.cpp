#include "engine/uploadjob/PageUploadImages.h"

#include "common/system/ScopedFileUser.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/image/TolvImage.h"
#include "engine/records/WebpageTransferInfo.h"

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace fs = boost::filesystem;

CMadeFilesFolder::~CMadeFilesFolder()
{
    Remove();
}

void CMadeFilesFolder::Remove()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_folder.empty())
        return;
    // Made by this object with mode 0700: what is left in it belongs to no
    // upload any more. A failure keeps the path for a later attempt, the
    // last one leaves it for the system's clean-up.
    boost::system::error_code error;
    fs::remove_all(WideToUtf8(m_folder), error);
    if (error)
        return;
    m_folder.clear();
    m_entryCount = 0;
}

std::wstring CMadeFilesFolder::NewEntryFolder()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_folder.empty()) {
        boost::system::error_code error;
        const fs::path temporary = fs::temp_directory_path(error);
        if (error)
            return std::wstring();
        // mkdtemp makes the folder itself, 0700, and fails on anything that
        // is already there (a link included).
        const std::string pattern = (temporary / "tolv-thumbnail-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data()))
            return std::wstring();
        m_folder = Utf8ToWide(name.data());
    }
    const std::wstring folder = AppendPath(m_folder, std::to_wstring(++m_entryCount));
    if (::mkdir(WideToUtf8(folder).c_str(), 0700) != 0)
        return std::wstring();
    return folder;
}

std::wstring CMadeFilesFolder::GetPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folder;
}

bool PageUploadImagesAsked(CWebpageTransferInfo& request, std::int32_t index)
{
    std::lock_guard<std::mutex> waterMarkLock(request.GetWaterMarkInfoMutex());
    std::lock_guard<std::mutex> thumbnailLock(request.GetThumbnailInfoListMutex());
    const std::shared_ptr<CWaterMarkInfo> waterMark = request.GetWaterMarkInfo();
    if (waterMark && waterMark->CheckIndex(index))
        return true;
    for (const CThumbnailInfo& thumbnail : request.GetThumbnaileInfoList())
        if (thumbnail.CheckIndex(index))
            return true;
    return false;
}

std::map<std::wstring, CThumbnailFileInfo>
MakePageUploadImages(CWebpageTransferInfo& request, std::int32_t index, const std::wstring& path,
                     CMadeFilesFolder& folder, const std::function<void(const std::wstring&)>& logError,
                     const std::optional<LocalUser>& user)
{
    std::map<std::wstring, CThumbnailFileInfo> made;
    // The source and the options' pictures are read with the user's rights;
    // the made files are the process's own.
    CScopedFileUser asUser(user);
    if (!asUser.Ok())
        return made;
    const auto save = [](const CTolvImage& image, const std::wstring& target) {
        CScopedProcessFiles processFiles;
        return image.Save(target);
    };
    std::lock_guard<std::mutex> waterMarkLock(request.GetWaterMarkInfoMutex());
    std::lock_guard<std::mutex> thumbnailLock(request.GetThumbnailInfoListMutex());
    const std::shared_ptr<CWaterMarkInfo> waterMark = request.GetWaterMarkInfo();
    const std::list<CThumbnailInfo> thumbnails = request.GetThumbnaileInfoList();

    boost::system::error_code error;
    const fs::path local(WideToUtf8(path));
    const fs::file_status status = fs::status(local, error);
    if (error || !fs::exists(status) || fs::is_directory(status))
        return made;
    if (!CTolvImage::IsImageToUpload(path))
        return made;
    const bool watermarked = waterMark && waterMark->CheckIndex(index);
    bool chosen = watermarked;
    for (const CThumbnailInfo& thumbnail : thumbnails)
        chosen = chosen || thumbnail.CheckIndex(index);
    if (!chosen) {
        made.emplace(path, CThumbnailFileInfo(path, false));
        return made;
    }
    const std::wstring entryFolder = [&folder] {
        CScopedProcessFiles processFiles;
        return folder.NewEntryFolder();
    }();
    if (entryFolder.empty()) {
        logError(L"cannot make a folder for the images of " + path);
        return made;
    }

    const std::wstring fileName = Utf8ToWide(local.filename().string());
    const std::string stem = local.stem().string();
    const std::string extension = local.extension().string();
    CTolvImage marked;
    bool copyListed = false;
    if (watermarked) {
        marked = waterMark->OverlayWaterMarkImage(path);
        if (marked.IsOk()) {
            const std::wstring copy = AppendPath(entryFolder, fileName);
            if (save(marked, copy)) {
                made.emplace(copy, CThumbnailFileInfo(copy, true));
                copyListed = true;
            } else {
                logError(L"cannot save the watermarked copy of " + path);
            }
        }
    }
    std::int32_t number = 0;
    for (const CThumbnailInfo& thumbnail : thumbnails) {
        ++number;
        if (!thumbnail.CheckIndex(index))
            continue;
        const CTolvImage small =
            marked.IsOk() ? thumbnail.MakeThumbnailImage(marked) : thumbnail.MakeThumbnailImage(path);
        if (!small.IsOk())
            continue;
        const std::wstring name =
            AppendPath(entryFolder, thumbnail.GetThumbnailFileName(stem, extension, number));
        if (save(small, name))
            made.emplace(name, CThumbnailFileInfo(name, true));
    }
    // A watermarked copy that could not be saved leaves the source in the
    // upload: nothing chosen is ever lost.
    if (!copyListed)
        made.emplace(path, CThumbnailFileInfo(path, false));
    return made;
}
