#pragma once

// The images a page upload sends in place of a chosen image file: its
// watermarked copy and its thumbnails, as the page's options ask, for the
// page upload jobs of both programs.

#include "common/system/LocalUser.h"

#include "engine/records/ThumbnailFileInfo.h"
#include <optional>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class CWebpageTransferInfo;

// The private folder of one job's made files: created on first need under
// the system temporary folder (0700, created exclusively, so no link or
// other user's folder is ever written into), one sub-folder per element so
// same-named sources never meet; removed with everything in it when the
// job ends (Remove) or, at the latest, when the object goes.
class CMadeFilesFolder {
public:
    CMadeFilesFolder() = default;
    ~CMadeFilesFolder();
    CMadeFilesFolder(const CMadeFilesFolder&) = delete;
    CMadeFilesFolder& operator=(const CMadeFilesFolder&) = delete;

    // A new empty sub-folder; empty when none can be made.
    std::wstring NewEntryFolder();
    // The job's folder; empty until one was needed, and again once removed.
    std::wstring GetPath() const;
    // The folder with everything in it, at the job's end: a file made after
    // this goes to a new folder.
    void Remove();

private:
    mutable std::mutex m_mutex;
    std::wstring m_folder;
    std::uint32_t m_entryCount = 0;
};

// Whether a watermark or thumbnail option of the request names element
// index: for any other element MakePageUploadImages gives only the source
// or nothing, which the listing takes alike, so its file need not be read.
// Takes the request's watermark, then thumbnail lock.
bool PageUploadImagesAsked(CWebpageTransferInfo& request, std::int32_t index);

// The files to upload for element index (zero-based in the page's array)
// at path, each with its remove-after-upload flag, in ascending path order:
// the watermarked copy and the thumbnails ("<stem>_thumb_<w>x<h>_<k><ext>",
// k counting every thumbnail option from 1) that the options ask for this
// index, plus the source itself unless a watermarked copy replaces it. An
// image no option names gives only the source. Empty when path is no
// readable image file (it is then listed as it is). A watermarked copy that
// cannot be saved leaves the source in the upload. Takes the request's
// watermark, then thumbnail lock, for the whole call. logError hears what
// could not be made.
std::map<std::wstring, CThumbnailFileInfo>
MakePageUploadImages(CWebpageTransferInfo& request, std::int32_t index, const std::wstring& path,
                     CMadeFilesFolder& folder, const std::function<void(const std::wstring&)>& logError,
                     const std::optional<LocalUser>& user = std::nullopt);
