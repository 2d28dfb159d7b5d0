// The tray file list on temp trees: exact answers of the folder walk for
// each option set, thumbnails, signatures and GeoTIFF facts of real files.

#include "tray/ui/TrayFileList.h"

#include "common/crypto/Encryption.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <geotiffio.h>
#include <xtiffio.h>

namespace {

using namespace tolv::test;

constexpr std::int64_t FIXED_SECONDS = 1700000000;
const std::string FIXED_LIST_MS = "1700000000000";

void FixTime(const std::string& path)
{
    const timespec times[2] = {{FIXED_SECONDS, 0}, {FIXED_SECONDS, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void MakeListFile(const std::string& path, const std::string& content)
{
    WriteWholeFile(path, content);
    FixTime(path);
}

// Groups sorted by file path, so that answers compare whatever order the
// file system lists a folder in.
std::string Normalised(const std::wstring& answer)
{
    WDocument document;
    if (!ParseJson(document, answer))
        return "not JSON: " + WideToUtf8(answer);
    WValue* list = document.IsObject() ? &document[L"value"] : &document;
    for (auto& element : list->GetArray()) {
        if (!element.IsArray())
            continue;
        std::sort(element.Begin(), element.End(), [](const WValue& a, const WValue& b) {
            return std::wstring(a[L"filePath"].GetString()) < std::wstring(b[L"filePath"].GetString());
        });
    }
    return WideToUtf8(WriteJson(document));
}

std::string ListFileItem(const std::string& base, const std::string& path, int size, const std::string& root)
{
    return "{\"basePath\":\"" + base + "\",\"filePath\":\"" + path +
           "\",\"fileSize\":" + std::to_string(size) + ",\"modificationTime\":" + FIXED_LIST_MS +
           ",\"rootName\":\"" + root + "\",\"isFile\":true}";
}

std::string FolderItem(const std::string& base, const std::string& path, int size, const std::string& root,
                       bool over = false)
{
    return "{\"basePath\":\"" + base + "\",\"filePath\":\"" + path +
           "\",\"fileSize\":" + std::to_string(size) + ",\"rootName\":\"" + root + "\",\"isFile\":false" +
           (over ? ",\"isOverFileSize\":true}" : "}");
}

std::string Wrapped(const std::string& list)
{
    return "{\"value\":[" + list + "]}";
}

class TrayFileListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent = temp.path();
        folder = parent + "/D";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((folder + "/emptydir").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((folder + "/nonempty").c_str(), 0755), 0);
        MakeListFile(folder + "/a", "abc");
        MakeListFile(folder + "/b", "");
        MakeListFile(folder + "/sub/c", "12345");
        MakeListFile(folder + "/nonempty/x", "x");
    }

    std::string File(const std::string& name, int size) const
    {
        return ListFileItem(parent, folder + "/" + name, size, "D");
    }

    TempDir temp;
    std::string parent;
    std::string folder;
};

TEST_F(TrayFileListTest, FolderAnswersFollowTheOptions)
{
    // A link to a file counts as that file; a linked folder is not entered.
    MakeListFile(parent + "/outside", "linked");
    ASSERT_EQ(symlink((parent + "/outside").c_str(), (folder + "/link").c_str()), 0);
    ASSERT_EQ(symlink((folder + "/nonempty").c_str(), (folder + "/sub/loop").c_str()), 0);
    ASSERT_EQ(symlink("/nowhere/at/all", (folder + "/broken").c_str()), 0);

    struct Case {
        const char* name;
        TrayFolderOptions options;
        std::string expected;
    };
    auto options = [](bool emptyDirectory, bool emptyFile, int large, bool folderSize, std::uint64_t max,
                      bool websocket = false) {
        TrayFolderOptions o;
        o.addEmptyDirectory = emptyDirectory;
        o.addEmptyFile = emptyFile;
        o.largeModeCount = large;
        o.getFolderSize = folderSize;
        o.maxFileSize = max;
        o.websocket = websocket;
        return o;
    };
    const std::string everything = "[" + File("a", 3) + "," + File("b", 0) + "," +
                                   FolderItem(parent, folder + "/emptydir", 0, "D") + "," + File("link", 6) +
                                   "," + File("nonempty/x", 1) + "," + File("sub/c", 5) + "]";
    const std::string filesOnly = "[" + File("a", 3) + "," + File("link", 6) + "," + File("nonempty/x", 1) +
                                  "," + File("sub/c", 5) + "]";
    const Case cases[] = {
        {"whole tree", options(true, true, 10, false, 0), Wrapped(everything)},
        {"no limit", options(true, true, -1, false, 0), Wrapped(everything)},
        {"websocket", options(true, true, 10, false, 0, true), "[" + everything + "]"},
        {"no empty entries", options(false, false, 10, false, 0), Wrapped(filesOnly)},
        {"exactly the count", options(false, false, 4, false, 0), Wrapped(filesOnly)},
        {"one over the count", options(false, false, 3, false, 0),
         Wrapped(FolderItem(parent, folder, 0, ""))},
        {"over the count, summed", options(false, false, 3, true, 0),
         Wrapped(FolderItem(parent, folder, 15, ""))},
        {"over the count, limit", options(false, false, 1, true, 4),
         Wrapped(FolderItem(parent, folder, 4, "", true))},
        {"one item", options(false, false, 0, false, 0), Wrapped(FolderItem(parent, folder, 0, ""))},
        {"one item, summed", options(false, false, 0, true, 0), Wrapped(FolderItem(parent, folder, 15, ""))},
        {"one item, limit", options(false, false, 0, true, 5),
         Wrapped(FolderItem(parent, folder, 9, "", true))},
        {"listed over the limit", options(false, false, 10, true, 4), Wrapped(filesOnly)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Normalised(GetJsonDirPath(Utf8ToWide(folder), c.options)), c.expected) << c.name;

    // A trailing "/" keeps the parent; the walked paths are joined once.
    EXPECT_EQ(Normalised(GetJsonDirPath(Utf8ToWide(folder + "/"), options(false, false, 0, false, 0))),
              Wrapped(FolderItem(parent, folder + "/", 0, "")));
}

TEST_F(TrayFileListTest, ChosenFilesAndEmptyFolders)
{
    struct Case {
        const char* name;
        std::string path;
        bool emptyDirectory, emptyFile;
        int large;
        bool websocket;
        std::string expected;
    };
    const std::string empty = folder + "/emptydir";
    const Case cases[] = {
        {"a file", folder + "/a", false, true, 10, false,
         Wrapped(ListFileItem(folder, folder + "/a", 3, ""))},
        {"a file, websocket", folder + "/a", false, true, 0, true,
         "[" + ListFileItem(folder, folder + "/a", 3, "") + "]"},
        {"an empty file", folder + "/b", false, true, 10, false,
         Wrapped(ListFileItem(folder, folder + "/b", 0, ""))},
        {"an empty file left out", folder + "/b", true, false, 10, false, Wrapped("")},
        {"nothing there", folder + "/missing", true, true, 10, false, Wrapped("")},
        {"nothing there, websocket", folder + "/missing", true, true, 10, true, "[]"},
        {"not a file or folder", "/dev/null", true, true, 10, false, Wrapped("")},
        {"empty folder, one item", empty, false, true, 0, false, Wrapped(FolderItem(folder, empty, 0, ""))},
        {"empty folder listed", empty, true, true, 5, false, Wrapped(FolderItem(folder, empty, 0, ""))},
        {"empty folder left out", empty, false, true, 5, false, Wrapped("")},
    };
    for (const Case& c : cases) {
        TrayFolderOptions o;
        o.addEmptyDirectory = c.emptyDirectory;
        o.addEmptyFile = c.emptyFile;
        o.largeModeCount = c.large;
        o.websocket = c.websocket;
        EXPECT_EQ(Normalised(GetJsonDirPath(Utf8ToWide(c.path), o)), c.expected) << c.name;
    }
}

TEST(TrayFileListPaths, ParentsAndFolders)
{
    const std::pair<std::wstring, std::wstring> parents[] = {
        {L"/a/b", L"/a"}, {L"/a/b/", L"/a"}, {L"/top", L""}, {L"name", L"name"}, {L"/", L"/"},
    };
    for (const auto& [path, parent] : parents)
        EXPECT_EQ(ParentOfChosenPath(path), parent) << WideToUtf8(path);
    const std::pair<std::wstring, std::wstring> folders[] = {
        {L"/a/b.txt", L"/a"},
        {L"/b.txt", L"/"},
        {L"b.txt", L"b.txt"},
        {L"/a/b/c", L"/a/b"},
    };
    for (const auto& [path, folder] : folders)
        EXPECT_EQ(FolderOfFile(path), folder) << WideToUtf8(path);
    EXPECT_EQ(FileModificationMilliseconds("/nowhere/at/all"), INVALID_MODIFICATION_TIME);
}

// A TIFF of 10 x rows pixels, one 8-bit sample, written with libgeotiff;
// geo-referenced when asked.
void WriteTiff(const std::string& path, std::uint32_t rows, std::uint32_t rowsPerStrip, bool geo)
{
    TIFF* tiff = XTIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 10u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (geo) {
        double scale[3] = {0.5, 0.25, 0};
        double tiepoint[6] = {0, 0, 0, 127.5, 37.25, 0};
        TIFFSetField(tiff, TIFFTAG_GEOPIXELSCALE, 3, scale);
        TIFFSetField(tiff, TIFFTAG_GEOTIEPOINTS, 6, tiepoint);
        GTIF* keys = GTIFNew(tiff);
        GTIFKeySet(keys, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelGeographic);
        GTIFKeySet(keys, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
        GTIFKeySet(keys, GTCitationGeoKey, TYPE_ASCII, 0, "fixture grid");
        GTIFWriteKeys(keys);
        GTIFFree(keys);
    }
    std::vector<unsigned char> line(10, 7);
    for (std::uint32_t row = 0; row < rows; ++row)
        TIFFWriteScanline(tiff, line.data(), row, 0);
    XTIFFClose(tiff);
}

std::string ItemOf(const std::string& path, bool useSignature)
{
    WDocument document;
    document.SetObject();
    AddFileInfoToJson(document, document.GetAllocator(), L"base", Utf8ToWide(path), 1, L"", useSignature,
                      true);
    return WideToUtf8(WriteJson(document));
}

TEST(TrayFileListDetails, ThumbnailsSignaturesAndGeoTiff)
{
    TempDir temp;
    const std::string png = temp.file("p.png"), pdf = temp.file("d.pdf"), text = temp.file("t.txt");
    WriteWholeFile(png, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0'));
    WriteWholeFile(pdf, "%PDF-1.4\n");
    WriteWholeFile(text, "plain");
    const std::string base64 = CEncryption().StringEncryptBase64(png);
    EXPECT_NE(ItemOf(png, false).find("\"thumbnailUrl\":\"/image?id=" + base64 + "\""), std::string::npos);
    EXPECT_NE(ItemOf(pdf, false).find("\"thumbnailUrl\":\"/preview?id="), std::string::npos);
    EXPECT_EQ(ItemOf(text, false).find("thumbnailUrl"), std::string::npos);
    EXPECT_EQ(ItemOf(text, false).find("GeoTiffInfo"), std::string::npos);
    const std::string signed_ = ItemOf(text, true);
    EXPECT_NE(signed_.find("\"signature\":\"706c61696e" + std::string(1142, '0') + "\",\"rootName\""),
              std::string::npos);

    const std::string plainTiff = temp.file("plain.tif"), geoTiff = temp.file("geo.tif");
    WriteTiff(plainTiff, 100, 16, false);
    WriteTiff(geoTiff, 100, 16, true);
    const std::string plainItem = ItemOf(plainTiff, false);
    EXPECT_NE(plainItem.find("thumbnailUrl"), std::string::npos);
    EXPECT_EQ(plainItem.find("GeoTiffInfo"), std::string::npos);

    WDocument item;
    ASSERT_TRUE(ParseJson(item, Utf8ToWide(ItemOf(geoTiff, false))));
    ASSERT_TRUE(item.HasMember(L"GeoTiffInfo")) << ItemOf(geoTiff, false);
    const WValue& info = item[L"GeoTiffInfo"];
    std::vector<std::string> names;
    for (auto& member : info.GetObject())
        names.push_back(WideToUtf8(member.name.GetString()));
    EXPECT_EQ(names, (std::vector<std::string>{"ImageWidth", "ImageLength", "PlanarConfiguration",
                                               "RowsPerStrip", "SamplesPerPixel", "BitsPerSample",
                                               "Compression", "PhotometricInterpretation", "StripOffsets",
                                               "StripByteCounts", "GeoKeyDirectory", "ModelPixelScale",
                                               "ModelTiepoint", "GeoAsciiParams"}));
    EXPECT_EQ(info[L"ImageLength"].GetUint(), 100u);
    EXPECT_EQ(info[L"RowsPerStrip"].GetUint(), 16u);
    ASSERT_EQ(info[L"StripOffsets"].Size(), 7u);
    ASSERT_EQ(info[L"StripByteCounts"].Size(), 7u);
    for (unsigned strip = 0; strip < 6; ++strip)
        EXPECT_EQ(info[L"StripByteCounts"][strip].GetUint64(), 160u);
    EXPECT_EQ(info[L"StripByteCounts"][6].GetUint64(), 40u);
    EXPECT_EQ(WideToUtf8(WriteJson(info[L"BitsPerSample"])), "[8]");
    EXPECT_EQ(info[L"ModelPixelScale"][0].GetDouble(), 0.5);
    EXPECT_EQ(info[L"ModelTiepoint"][3].GetDouble(), 127.5);
    EXPECT_EQ(info[L"GeoKeyDirectory"][0].GetUint(), 1u);
    EXPECT_EQ(std::wstring(info[L"GeoAsciiParams"].GetString()), L"fixture grid|");
}

// Runs the walk as an unprivileged user (the tests may run as root, who
// reads every folder) and hands back its answer.
std::string AnswerAsUnprivilegedUser(const std::string& path, const TrayFolderOptions& options)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        const std::string answer = Normalised(GetJsonDirPath(Utf8ToWide(path), options));
        const ssize_t written = write(pipeEnds[1], answer.data(), answer.size());
        _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 3);
    }
    close(pipeEnds[1]);
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed";
    return answer;
}

TEST_F(TrayFileListTest, AnUnreadableSubFolderIsLeftOutAndTheRestListed)
{
    // The unprivileged user must reach the tree.
    for (std::string above = temp.path(); above.size() > 1; above = above.substr(0, above.rfind('/'))) {
        struct stat facts {};
        if (stat(above.c_str(), &facts) == 0 && (facts.st_mode & S_IXOTH) == 0) {
            ASSERT_EQ(chmod(above.c_str(), (facts.st_mode & 07777) | S_IXOTH), 0) << above;
        }
    }
    ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
    for (const std::string& path : {folder, folder + "/sub", folder + "/nonempty", folder + "/emptydir"})
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    ASSERT_EQ(chmod((folder + "/sub").c_str(), 0), 0);
    TrayFolderOptions o;
    o.addEmptyDirectory = false;
    o.addEmptyFile = false;
    o.largeModeCount = 10;
    EXPECT_EQ(AnswerAsUnprivilegedUser(folder, o),
              Wrapped("[" + File("a", 3) + "," + File("nonempty/x", 1) + "]"));
    chmod((folder + "/sub").c_str(), 0755);
}

} // namespace
