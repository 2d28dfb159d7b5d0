#include "tray/ui/TrayFileList.h"

#include "common/crypto/Encryption.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/system/FileCheck.h"
#include "common/util/TextConversion.h"
#include "tray/app/TrayConstants.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <geotiffio.h>
#include <tiffio.h>
#include <xtiffio.h>

namespace {

void LogFileListError(const std::string& what, const std::string& path, int error)
{
    CTolvLog().Write(LOG_LEVEL_ERROR, "tray file list: " + what + " " + path + ": " + std::strerror(error),
                     LOG_FLAG_TIME);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool IsDotEntry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// False when the folder cannot be read.
bool FolderIsEmpty(const std::string& folder, bool& empty)
{
    DirHandle dir(opendir(folder.c_str()));
    if (!dir) {
        LogFileListError("cannot open folder", folder, errno);
        return false;
    }
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (!IsDotEntry(entry->d_name)) {
            empty = false;
            return true;
        }
    }
    if (errno != 0) {
        LogFileListError("cannot read folder", folder, errno);
        return false;
    }
    empty = true;
    return true;
}

enum class EntryKind { File, EmptyFolder, Folder, Other, Unreadable };

struct EntryFacts {
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;
    bool link = false;
};

// The entry classified following links; a broken link is Other.
EntryFacts Classify(const std::string& path)
{
    EntryFacts facts;
    struct stat own {};
    if (lstat(path.c_str(), &own) != 0) {
        LogFileListError("cannot examine", path, errno);
        facts.kind = EntryKind::Unreadable;
        return facts;
    }
    facts.link = S_ISLNK(own.st_mode);
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) {
        if (errno != ENOENT && errno != ELOOP) {
            LogFileListError("cannot examine", path, errno);
            facts.kind = EntryKind::Unreadable;
        }
        return facts;
    }
    if (S_ISREG(target.st_mode)) {
        facts.kind = EntryKind::File;
        facts.size = static_cast<std::uint64_t>(target.st_size);
    } else if (S_ISDIR(target.st_mode)) {
        bool empty = false;
        if (!FolderIsEmpty(path, empty))
            facts.kind = EntryKind::Unreadable;
        else
            facts.kind = empty ? EntryKind::EmptyFolder : EntryKind::Folder;
    }
    return facts;
}

using WalkVisitor = std::function<bool(const std::string& path, const EntryFacts& facts)>;

// Depth first, a folder before its contents, each folder in the order the
// file system lists it; linked folders are not entered. An entry that cannot
// be examined or read is left out. False when the visitor stopped the walk.
bool WalkFolder(const std::string& folder, const WalkVisitor& visit)
{
    DirHandle dir(opendir(folder.c_str()));
    if (!dir) {
        LogFileListError("cannot open folder", folder, errno);
        return true;
    }
    const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0)
                LogFileListError("cannot read folder", folder, errno);
            return true;
        }
        if (IsDotEntry(entry->d_name))
            continue;
        const std::string path = prefix + entry->d_name;
        const EntryFacts facts = Classify(path);
        if (facts.kind == EntryKind::Unreadable)
            continue;
        if (!visit(path, facts))
            return false;
        if (facts.kind == EntryKind::Folder && !facts.link && !WalkFolder(path, visit))
            return false;
    }
}

WValue WideItemString(const std::wstring& text, WAllocator& allocator)
{
    return WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

void AddItemMember(WValue& item, const wchar_t* name, WValue value, WAllocator& allocator)
{
    item.AddMember(WValue(rapidjson::StringRef(name)), value, allocator);
}

// The last component of a folder path, one trailing "/" ignored.
std::wstring FolderName(std::wstring path)
{
    if (path.size() > 1 && path.back() == L'/')
        path.pop_back();
    const auto slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { XTIFFClose(tiff); }
};
struct GtifCloser {
    void operator()(GTIF* gtif) const { GTIFFree(gtif); }
};

template <typename Number> WValue NumberArray(const Number* values, std::size_t count, WAllocator& allocator)
{
    WValue array(rapidjson::kArrayType);
    for (std::size_t i = 0; i < count; ++i)
        array.PushBack(WValue(values[i]), allocator);
    return array;
}

// A variable-count tag: libtiff passes the count as 16 or 32 bits depending
// on how the tag is registered.
template <typename Number> bool GetCountedTag(TIFF* tiff, ttag_t tag, std::uint32_t& count, Number*& values)
{
    const TIFFField* field = TIFFFieldWithTag(tiff, tag);
    if (field == nullptr || !TIFFFieldPassCount(field))
        return false;
    values = nullptr;
    if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        std::uint32_t count32 = 0;
        if (TIFFGetField(tiff, tag, &count32, &values) != 1)
            return false;
        count = count32;
    } else {
        std::uint16_t count16 = 0;
        if (TIFFGetField(tiff, tag, &count16, &values) != 1)
            return false;
        count = count16;
    }
    return values != nullptr || count == 0;
}

void SilenceTiffMessages()
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
}

} // namespace

std::uint64_t FileModificationMilliseconds(const std::string& path)
{
    struct stat facts {};
    if (stat(path.c_str(), &facts) != 0)
        return INVALID_MODIFICATION_TIME;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(facts.st_mtim.tv_sec) * 1000 +
                                      facts.st_mtim.tv_nsec / 1000000);
}

std::wstring ParentOfChosenPath(const std::wstring& path)
{
    if (path.size() < 2)
        return path;
    const auto slash = path.rfind(L'/', path.size() - 2);
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::wstring FolderOfFile(const std::wstring& path)
{
    const auto slash = path.rfind(L'/');
    if (slash == std::wstring::npos)
        return path;
    return slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
}

std::wstring ThumbnailUrl(const std::wstring& path)
{
    const wchar_t* prefix = nullptr;
    if (IsImageFile(path))
        prefix = IMAGE_QUERY_STRING;
    else if (IsPdf(path))
        prefix = PREVIEW_QUERY_STRING;
    else
        return std::wstring();
    return prefix + Utf8ToWide(CEncryption().StringEncryptBase64(WideToUtf8(path)));
}

void AddFileDetailsToJson(WValue& item, WAllocator& allocator, const std::wstring& filePath,
                          bool useSignature)
{
    const std::wstring thumbnail = ThumbnailUrl(filePath);
    if (!thumbnail.empty()) {
        AddItemMember(item, L"thumbnailUrl", WideItemString(thumbnail, allocator), allocator);
        if (thumbnail.compare(0, std::wcslen(IMAGE_QUERY_STRING), IMAGE_QUERY_STRING) == 0)
            GetGeoTiffInfo(filePath, item, allocator);
    }
    if (useSignature)
        AddItemMember(item, L"signature", WideItemString(GetFileSignature(filePath), allocator), allocator);
}

namespace {

void AddItemMembers(WValue& item, WAllocator& allocator, const std::wstring& basePath,
                    const std::wstring& filePath, std::uint64_t fileSize, const std::wstring& rootName,
                    const std::wstring* dropId, bool useSignature, bool isFile)
{
    AddItemMember(item, L"basePath", WideItemString(basePath, allocator), allocator);
    AddItemMember(item, L"filePath", WideItemString(filePath, allocator), allocator);
    AddItemMember(item, L"fileSize", WValue(static_cast<std::int64_t>(fileSize)), allocator);
    if (isFile) {
        AddItemMember(item, L"modificationTime", WValue(FileModificationMilliseconds(WideToUtf8(filePath))),
                      allocator);
        AddFileDetailsToJson(item, allocator, filePath, useSignature);
    }
    AddItemMember(item, L"rootName", WideItemString(rootName, allocator), allocator);
    if (dropId != nullptr)
        AddItemMember(item, L"dropId", WideItemString(*dropId, allocator), allocator);
    AddItemMember(item, L"isFile", WValue(isFile), allocator);
}

} // namespace

void AddFileInfoToJson(WValue& item, WAllocator& allocator, const std::wstring& basePath,
                       const std::wstring& filePath, std::uint64_t fileSize, const std::wstring& rootName,
                       bool useSignature, bool isFile)
{
    AddItemMembers(item, allocator, basePath, filePath, fileSize, rootName, nullptr, useSignature, isFile);
}

void AddDropFileInfoToJson(WValue& item, WAllocator& allocator, const std::wstring& basePath,
                           const std::wstring& filePath, std::uint64_t fileSize, const std::wstring& rootName,
                           const std::wstring& dropId, bool useSignature, bool isFile)
{
    AddItemMembers(item, allocator, basePath, filePath, fileSize, rootName, &dropId, useSignature, isFile);
}

void GetGeoTiffInfo(const std::wstring& path, WValue& item, WAllocator& allocator)
{
    SilenceTiffMessages();
    std::unique_ptr<TIFF, TiffCloser> tiff(XTIFFOpen(WideToUtf8(path).c_str(), "r"));
    if (!tiff)
        return;
    std::unique_ptr<GTIF, GtifCloser> gtif(GTIFNew(tiff.get()));
    if (!gtif)
        return;
    geocode_t modelType = 0;
    if (GTIFKeyGet(gtif.get(), GTModelTypeGeoKey, &modelType, 0, 1) == 0)
        return;

    TIFF* file = tiff.get();
    WValue info(rapidjson::kObjectType);
    std::uint32_t u32 = 0;
    std::uint16_t u16 = 0;
    std::uint16_t samples = 1;
    TIFFGetField(file, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &u32) == 1)
        AddItemMember(info, L"ImageWidth", WValue(u32), allocator);
    if (TIFFGetField(file, TIFFTAG_IMAGELENGTH, &u32) == 1)
        AddItemMember(info, L"ImageLength", WValue(u32), allocator);
    if (TIFFGetField(file, TIFFTAG_PLANARCONFIG, &u16) == 1)
        AddItemMember(info, L"PlanarConfiguration", WValue(static_cast<unsigned>(u16)), allocator);
    if (TIFFGetField(file, TIFFTAG_ROWSPERSTRIP, &u32) == 1)
        AddItemMember(info, L"RowsPerStrip", WValue(u32), allocator);
    if (TIFFGetField(file, TIFFTAG_SAMPLESPERPIXEL, &u16) == 1)
        AddItemMember(info, L"SamplesPerPixel", WValue(static_cast<unsigned>(u16)), allocator);
    if (TIFFGetField(file, TIFFTAG_BITSPERSAMPLE, &u16) == 1) {
        const std::vector<unsigned> bits(samples, u16);
        AddItemMember(info, L"BitsPerSample", NumberArray(bits.data(), bits.size(), allocator), allocator);
    }
    if (TIFFGetField(file, TIFFTAG_COMPRESSION, &u16) == 1)
        AddItemMember(info, L"Compression", WValue(static_cast<unsigned>(u16)), allocator);
    if (TIFFGetField(file, TIFFTAG_PHOTOMETRIC, &u16) == 1)
        AddItemMember(info, L"PhotometricInterpretation", WValue(static_cast<unsigned>(u16)), allocator);
    const std::size_t strips = TIFFNumberOfStrips(file);
    const uint64_t* strip = nullptr;
    if (TIFFGetField(file, TIFFTAG_STRIPOFFSETS, &strip) == 1 && strip != nullptr)
        AddItemMember(info, L"StripOffsets", NumberArray(strip, strips, allocator), allocator);
    if (TIFFGetField(file, TIFFTAG_STRIPBYTECOUNTS, &strip) == 1 && strip != nullptr)
        AddItemMember(info, L"StripByteCounts", NumberArray(strip, strips, allocator), allocator);
    if (TIFFGetField(file, TIFFTAG_SAMPLEFORMAT, &u16) == 1) {
        const std::vector<unsigned> formats(samples, u16);
        AddItemMember(info, L"SampleFormat", NumberArray(formats.data(), formats.size(), allocator),
                      allocator);
    }
    std::uint32_t count = 0;
    std::uint16_t* keys = nullptr;
    if (GetCountedTag(file, TIFFTAG_GEOKEYDIRECTORY, count, keys))
        AddItemMember(info, L"GeoKeyDirectory", NumberArray(keys, count, allocator), allocator);
    const std::pair<ttag_t, const wchar_t*> doubleTags[] = {
        {TIFFTAG_GEOPIXELSCALE, L"ModelPixelScale"},
        {TIFFTAG_GEOTRANSMATRIX, L"ModelTransformation"},
        {TIFFTAG_GEODOUBLEPARAMS, L"GeoDoubleParams"},
        {TIFFTAG_GEOTIEPOINTS, L"ModelTiepoint"},
    };
    for (const auto& [tag, name] : doubleTags) {
        double* values = nullptr;
        if (GetCountedTag(file, tag, count, values))
            AddItemMember(info, name, NumberArray(values, count, allocator), allocator);
    }
    const TIFFField* asciiField = TIFFFieldWithTag(file, TIFFTAG_GEOASCIIPARAMS);
    if (asciiField != nullptr && !TIFFFieldPassCount(asciiField)) {
        const char* text = nullptr;
        if (TIFFGetField(file, TIFFTAG_GEOASCIIPARAMS, &text) == 1 && text != nullptr)
            AddItemMember(info, L"GeoAsciiParams", WideItemString(Utf8ToWide(text), allocator), allocator);
    }
    AddItemMember(item, L"GeoTiffInfo", std::move(info), allocator);
}

void StartFileListAnswer(WDocument& answer, bool websocket)
{
    if (websocket) {
        answer.SetArray();
    } else {
        answer.SetObject();
        answer.AddMember(WValue(rapidjson::StringRef(L"value")), WValue(rapidjson::kArrayType),
                         answer.GetAllocator());
    }
}

WValue& FileListOf(WDocument& answer, bool websocket)
{
    return websocket ? static_cast<WValue&>(answer) : answer[L"value"];
}

std::wstring GetJsonDirPath(const std::wstring& path, bool addEmptyDirectory, bool addEmptyFile,
                            std::int32_t largeModeCount, bool isGetFolderSize, std::uint64_t maxFileSize,
                            bool useSignature, bool isWebsocket)
{
    TrayFolderOptions options;
    options.addEmptyDirectory = addEmptyDirectory;
    options.addEmptyFile = addEmptyFile;
    options.largeModeCount = largeModeCount;
    options.getFolderSize = isGetFolderSize;
    options.maxFileSize = maxFileSize;
    options.useSignature = useSignature;
    options.websocket = isWebsocket;
    return GetJsonDirPath(path, options);
}

std::wstring GetJsonDirPath(const std::wstring& path, const TrayFolderOptions& options)
{
    WDocument answer;
    StartFileListAnswer(answer, options.websocket);
    AppendChosenPath(FileListOf(answer, options.websocket), answer.GetAllocator(), path, options);
    return WriteJson(answer);
}

void AppendChosenPath(WValue& list, WAllocator& allocator, const std::wstring& path,
                      const TrayFolderOptions& options)
{
    const auto addItem = [&](WValue& to, const std::wstring& base, const std::wstring& filePath,
                             std::uint64_t size, const std::wstring& root, bool isFile) -> WValue& {
        WValue item(rapidjson::kObjectType);
        if (options.dropItems)
            AddDropFileInfoToJson(item, allocator, base, filePath, size, root, options.dropId,
                                  options.useSignature, isFile);
        else
            AddFileInfoToJson(item, allocator, base, filePath, size, root, options.useSignature, isFile);
        to.PushBack(item, allocator);
        return to[to.Size() - 1];
    };
    const auto overLimit = [&options](std::uint64_t size) {
        return options.maxFileSize != 0 && size > options.maxFileSize;
    };
    const auto folderItem = [&](const std::wstring& base, std::uint64_t size, bool over) {
        WValue& item = addItem(list, base, path, size, std::wstring(), false);
        if (over)
            AddItemMember(item, L"isOverFileSize", WValue(true), allocator);
    };

    const std::string chosen = WideToUtf8(path);
    struct stat facts {};
    if (stat(chosen.c_str(), &facts) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            LogFileListError("cannot examine", chosen, errno);
        return;
    }
    const std::wstring base = ParentOfChosenPath(path);
    if (S_ISREG(facts.st_mode)) {
        const auto size = static_cast<std::uint64_t>(facts.st_size);
        if (options.addEmptyFile || size != 0)
            addItem(list, base, path, size, std::wstring(), true);
        return;
    }
    if (!S_ISDIR(facts.st_mode))
        return;

    if (options.largeModeCount == 0) {
        std::uint64_t total = 0;
        bool over = false;
        if (options.getFolderSize) {
            WalkFolder(chosen, [&](const std::string&, const EntryFacts& entry) {
                if (entry.kind == EntryKind::File) {
                    if (overLimit(entry.size))
                        over = true;
                    else
                        total += entry.size;
                }
                return true;
            });
        }
        folderItem(base, total, over);
        return;
    }

    bool empty = false;
    if (!FolderIsEmpty(chosen, empty))
        return;
    if (empty && options.addEmptyDirectory) {
        folderItem(options.dropItems ? path : base, 0, false);
        return;
    }

    const std::wstring root = FolderName(path);
    WValue group(rapidjson::kArrayType);
    std::int64_t listed = 0;
    std::uint64_t total = 0, overPart = 0;
    bool over = false, large = false, cut = false;
    WalkFolder(chosen, [&](const std::string& entryPath, const EntryFacts& entry) {
        if (!large) {
            if (entry.kind == EntryKind::File && (options.addEmptyFile || entry.size != 0)) {
                addItem(group, base, Utf8ToWide(entryPath), entry.size, root, true);
                ++listed;
                total += entry.size;
                if (overLimit(entry.size)) {
                    overPart += entry.size;
                    over = true;
                }
            } else if (entry.kind == EntryKind::EmptyFolder && options.addEmptyDirectory) {
                addItem(group, base, Utf8ToWide(entryPath), 0, root, false);
                ++listed;
            }
        } else if (entry.kind == EntryKind::File) {
            if (overLimit(entry.size))
                over = true;
            else
                total += entry.size;
        }
        if (!large && options.largeModeCount > 0 && listed > options.largeModeCount) {
            if (!options.getFolderSize) {
                cut = true;
                return false;
            }
            large = true;
        }
        return true;
    });
    if (cut)
        folderItem(base, 0, false);
    else if (large)
        folderItem(base, total - overPart, over);
    else if (!group.Empty())
        list.PushBack(group, allocator);
}
