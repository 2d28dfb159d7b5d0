// Which files of a page upload count as images: the quick test of the first
// bytes must never turn away what the image library would read.
#include "engine/image/TolvImage.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using tolv::test::TempDir;

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool LibraryCanRead(const std::vector<unsigned char>& bytes)
{
    wxLogNull quiet;
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    return wxImage::CanRead(stream);
}

} // namespace

// Every format the library writes is an image, whether or not its signature
// is among the known ones; files the library reads neither are not.
TEST(ImageToUploadTest, FormatsTheLibraryWritesAndOtherFiles)
{
    CTolvImage::InitHandlers();
    TempDir dir;
    wxImage picture(8, 6);
    picture.SetRGB(wxRect(0, 0, 8, 6), 10, 120, 200);
    const struct {
        const char* name;
        wxBitmapType type;
    } formats[] = {
        {"p.bmp", wxBITMAP_TYPE_BMP},  {"p.png", wxBITMAP_TYPE_PNG}, {"p.jpg", wxBITMAP_TYPE_JPEG},
        {"p.tif", wxBITMAP_TYPE_TIFF}, {"p.pnm", wxBITMAP_TYPE_PNM}, {"p.pcx", wxBITMAP_TYPE_PCX},
        {"p.xpm", wxBITMAP_TYPE_XPM},  {"p.ico", wxBITMAP_TYPE_ICO}, {"p.cur", wxBITMAP_TYPE_CUR},
        {"p.tga", wxBITMAP_TYPE_TGA},  {"p.gif", wxBITMAP_TYPE_GIF},
    };
    for (const auto& format : formats) {
        const std::string path = dir.file(format.name);
        wxImage saved = picture;
        if (format.type == wxBITMAP_TYPE_GIF)
            saved.ConvertToMono(10, 120, 200); // the GIF writer wants a palette
        {
            wxLogNull quiet;
            if (!saved.SaveFile(wxString(path), format.type))
                continue; // a writer this build lacks
        }
        EXPECT_TRUE(CTolvImage::IsImageToUpload(Wide(path))) << format.name;
    }

    const std::string longText(100, 'x');
    const struct {
        const char* name;
        std::string bytes;
        bool image;
    } files[] = {
        {"empty", "", false},
        {"text.txt", "Hello, " + longText, false},
        {"zeros.bin", std::string(4096, '\0'), false}, // a TGA header the library refuses
        {"short.bmp", "BM", true},                     // the signature alone is enough
        {"comment.pnm", "# made by hand\nP6\n2 2\n255\n" + std::string(12, '\x7f'), true},
    };
    for (const auto& file : files) {
        WriteBytes(dir.file(file.name), file.bytes);
        EXPECT_EQ(CTolvImage::IsImageToUpload(Wide(dir.file(file.name))), file.image) << file.name;
    }
    EXPECT_FALSE(CTolvImage::IsImageToUpload(Wide(dir.file("missing.png"))));
    EXPECT_FALSE(CTolvImage::IsImageToUpload(dir.wpath()));
    // A FIFO is answered at once, not waited on.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    EXPECT_FALSE(CTolvImage::IsImageToUpload(Wide(dir.file("pipe"))));
}

// Starts made of the bytes the library's formats begin with, in random
// order, and random rest: whatever the library would read, the quick test
// lets through.
TEST(ImageToUploadTest, QuickTestNeverRefusesWhatTheLibraryReads)
{
    CTolvImage::InitHandlers();
    const std::vector<unsigned char> starts = {0x00, 0x01, 0x02, 0x0A, 0x89, 0xFF, 0xD8, 'B', 'M',  'I',
                                               'G',  'F',  'R',  'P',  '2',  '3',  '5',  '6', '#',  '/',
                                               '*',  ' ',  'X',  'N',  'O',  'S',  'A',  'C', 0x20, 0x2A};
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, starts.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 64);
    int readable = 0;
    int refused = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<unsigned char> bytes(length(random));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = i < 4 ? starts[pick(random)] : static_cast<unsigned char>(anyByte(random));
        const bool mayRead = CTolvImage::MayBeReadable(bytes.data(), bytes.size());
        refused += mayRead ? 0 : 1;
        if (!LibraryCanRead(bytes))
            continue;
        ++readable;
        EXPECT_TRUE(mayRead) << "round " << round;
    }
    // Both answers came up often enough for the comparison to mean something.
    EXPECT_GT(readable, 100);
    EXPECT_GT(refused, 1000);
}
