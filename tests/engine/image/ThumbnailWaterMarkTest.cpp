/*
 * Runs thumbnail scaling and watermark overlay on small generated PNG files and checks the
 * resulting sizes and pixels. The pictures have one colour each, so a few probes at corners and
 * borders are enough to prove placement and extent. Marks are fetched over HTTP from the root
 * directory of a local test server, while the images they are laid on come from a separate
 * temporary directory. The server's request records show how often a mark was really asked for.
 */
#include "engine/image/TolvImage.h"
#include "engine/records/ThumbnailInfo.h"
#include "engine/records/WaterMarkInfo.h"

#include "common/json/JsonParse.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <fstream>

namespace {

using tolv::test::TempDir;
using tolv::test::TransferTestServer;

// A picture of one colour, written as PNG; alpha < 0: no alpha channel.
std::string WritePicture(const std::string& path, int width, int height, unsigned char r, unsigned char g,
                         unsigned char b, int alpha = -1)
{
    // wxImage writes PNG only when a PNG handler is registered, so this has to come before
    // SaveFile; doing it for each picture lets a test run on its own.
    CTolvImage::InitHandlers();
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), r, g, b);
    // Alpha 0 still makes a channel, since only negative values skip this block. InitAlpha must
    // come before SetAlpha, which needs the channel to exist.
    if (alpha >= 0) {
        image.InitAlpha();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.SetAlpha(x, y, static_cast<unsigned char>(alpha));
    }
    // A failed save is recorded as a test failure but does not stop here; the caller still gets
    // the path.
    EXPECT_TRUE(image.SaveFile(wxString(path), wxBITMAP_TYPE_PNG));
    return path;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Widens byte by byte without decoding, so the text must be ASCII; a UTF-8 sequence would turn
// into several characters.
std::wstring WidePath(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

TEST(ThumbnailInfoTest, SizeFollowsTheBaseLine)
{
    TempDir dir;
    struct Case {
        const char* baseLine;
        int width, height;    // requested
        int sourceW, sourceH; // image
        int expectW, expectH; // 0, 0: no thumbnail
    };
    // AUTO fits the picture into the box: 400x300 in 100x100 scales by 100/400, giving 100x75.
    // VERTICAL and HORIZONTAL take one side and derive the other: width 200 gives 300 * 200/400 =
    // 150. An empty or lower-case name gives the exact size asked for, without keeping
    // proportions. When the side the base line depends on is 0, no thumbnail is made.
    const Case cases[] = {
        {"AUTO", 100, 100, 400, 300, 100, 75},    {"AUTO", 100, 100, 300, 400, 75, 100},
        {"VERTICAL", 0, 300, 400, 300, 400, 300}, {"HORIZONTAL", 200, 0, 400, 300, 200, 150},
        {"", 64, 64, 400, 300, 64, 64},           {"auto", 64, 48, 400, 300, 64, 48},
        {"HORIZONTAL", 0, 100, 400, 300, 0, 0},   {"VERTICAL", 100, 0, 400, 300, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.baseLine) + " " + std::to_string(c.sourceW) + "x" +
                     std::to_string(c.sourceH));
        const std::string path = WritePicture(dir.file("p.png"), c.sourceW, c.sourceH, 10, 20, 30);
        // Built with NONE so that the text given to SetBaseLine decides the outcome.
        CThumbnailInfo info(c.width, c.height, THUMBNAIL_BASELINE_NONE, {});
        info.SetBaseLine(WidePath(c.baseLine));
        const CTolvImage thumbnail = info.MakeThumbnailImage(WidePath(path));
        if (c.expectW == 0) {
            EXPECT_FALSE(thumbnail.IsOk());
            continue;
        }
        ASSERT_TRUE(thumbnail.IsOk());
        EXPECT_EQ(thumbnail.GetWidth(), c.expectW);
        EXPECT_EQ(thumbnail.GetHeight(), c.expectH);
        // The source colour 10, 20, 30 packed as 0xRRGGBB; scaling a picture of one colour must
        // leave it unchanged.
        EXPECT_EQ(thumbnail.GetRgb(0, 0), 0x0A141Eu);
    }
}

TEST(ThumbnailInfoTest, NamesIndexesAndUnreadableSources)
{
    CThumbnailInfo info(200, 150, THUMBNAIL_BASELINE_AUTO, {0, 2});
    // No picture is involved here, so the size in the name is the requested one, not the size a
    // scaled thumbnail would get.
    EXPECT_EQ(info.GetThumbnailFileName("photo", ".jpg", 2), "photo_thumb_200x150_2.jpg");
    EXPECT_TRUE(info.CheckIndex(0));
    EXPECT_FALSE(info.CheckIndex(1));
    EXPECT_TRUE(info.CheckIndex(2));

    // The width comes as a JSON string and must still be read as 64. With no index list in the
    // JSON, even index 0 is refused.
    WDocument without;
    ASSERT_TRUE(ParseJson(without, std::wstring(L"{\"width\":\"64\",\"height\":64}")));
    const CThumbnailInfo noIndex(without);
    EXPECT_EQ(noIndex.GetWidth(), 64);
    EXPECT_FALSE(noIndex.CheckIndex(0));

    TempDir dir;
    WriteText(dir.file("note.txt"), "not a picture");
    EXPECT_FALSE(info.MakeThumbnailImage(WidePath(dir.file("note.txt"))).IsOk());
    EXPECT_FALSE(info.MakeThumbnailImage(WidePath(dir.file("missing.png"))).IsOk());
    EXPECT_FALSE(info.MakeThumbnailImage(CTolvImage()).IsOk());
}

class WaterMarkTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without a server.
    void SetUp() override { ASSERT_TRUE(server_.started()); }

    // Starts at left and top and then applies the texts, so an unknown text shows up as offset 0
    // on its axis.
    CWaterMarkInfo Mark(const std::string& serverPath, const wchar_t* x, const wchar_t* y)
    {
        CWaterMarkInfo mark(server_.Url(serverPath), WATERMARK_POSITION_LEFT, WATERMARK_POSITION_TOP, {0});
        mark.SetWaterMarkPositionX(x);
        mark.SetWaterMarkPositionY(y);
        return mark;
    }

    // Matches by substring, so a request for "/redirect/302?to=/mark.png" counts for "/mark.png"
    // as well; ask for the plain path before such a request is made.
    std::size_t RequestsFor(const std::string& target)
    {
        std::size_t count = 0;
        for (const auto& record : server_.Records())
            count += record.target.find(target) != std::string::npos ? 1 : 0;
        return count;
    }

    TransferTestServer server_;
    TempDir dir_;
};

TEST_F(WaterMarkTest, PlacementTable)
{
    // A red 10x6 mark on a 40x30 blue image.
    WritePicture(server_.root().file("mark.png"), 10, 6, 255, 0, 0);
    const std::wstring image = WidePath(WritePicture(dir_.file("image.png"), 40, 30, 0, 0, 255));
    struct Case {
        const wchar_t* x;
        const wchar_t* y;
        int left, top;
    };
    // CENTER is (40 - 10) / 2 = 15, MIDDLE is (30 - 6) / 2 = 12, RIGHT is 40 - 10 = 30 and BOTTOM
    // is 30 - 6 = 24. Names are case-sensitive: "right" and "bottom" end at 0, 0.
    const Case cases[] = {
        {L"LEFT", L"TOP", 0, 0},     {L"CENTER", L"MIDDLE", 15, 12}, {L"RIGHT", L"BOTTOM", 30, 24},
        {L"right", L"bottom", 0, 0}, {L"CENTER", L"", 15, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.x) + L"/" + c.y);
        CWaterMarkInfo mark = Mark("/mark.png", c.x, c.y);
        const CTolvImage result = mark.OverlayWaterMarkImage(image);
        ASSERT_TRUE(result.IsOk());
        EXPECT_EQ(result.GetWidth(), 40);
        EXPECT_EQ(result.GetHeight(), 30);
        EXPECT_EQ(result.GetRgb(c.left, c.top), 0xFF0000u);
        // The opposite corner of the 10x6 mark; both corners red means that nothing of it was cut
        // off.
        EXPECT_EQ(result.GetRgb(c.left + 9, c.top + 5), 0xFF0000u);
        EXPECT_EQ(result.GetAlpha(c.left, c.top), 255);
        // The neighbours beside the mark must still be blue, but are read only where they exist:
        // offset 0 has none on the left, and 30 + 10 = 40 is already outside.
        if (c.left > 0) {
            EXPECT_EQ(result.GetRgb(c.left - 1, c.top), 0x0000FFu);
        }
        if (c.left + 10 < 40) {
            EXPECT_EQ(result.GetRgb(c.left + 10, c.top), 0x0000FFu);
        }
    }
}

TEST_F(WaterMarkTest, WideMarkIsCutAndHalfTransparentMarkBlends)
{
    WritePicture(server_.root().file("wide.png"), 500, 10, 0, 255, 0);
    const std::wstring image = WidePath(WritePicture(dir_.file("image.png"), 300, 20, 0, 0, 255));
    // Right-aligned, the mark would begin at 300 - 500 = -200. The result must keep the image's
    // width and be green from column 0 to 299, in rows 0 to 9 only.
    CWaterMarkInfo wide = Mark("/wide.png", L"RIGHT", L"TOP");
    const CTolvImage cut = wide.OverlayWaterMarkImage(image);
    ASSERT_TRUE(cut.IsOk());
    EXPECT_EQ(cut.GetWidth(), 300);
    EXPECT_EQ(cut.GetRgb(0, 0), 0x00FF00u);
    EXPECT_EQ(cut.GetRgb(299, 9), 0x00FF00u);
    EXPECT_EQ(cut.GetRgb(299, 10), 0x0000FFu);

    WritePicture(server_.root().file("half.png"), 4, 4, 255, 255, 255, 128);
    CWaterMarkInfo half = Mark("/half.png", L"", L"");
    const CTolvImage blended = half.OverlayWaterMarkImage(image);
    ASSERT_TRUE(blended.IsOk());
    const std::uint32_t pixel = blended.GetRgb(0, 0);
    // White at alpha 128 over blue: red becomes 255 * 128/255 = 128 and blue stays 255, with room
    // for rounding. Blue at 255 also shows that the green overlay above was not written back to
    // the image file.
    EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 128, 2);
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 255, 1);
    EXPECT_EQ(blended.GetAlpha(0, 0), 255);
}

TEST_F(WaterMarkTest, PictureIsFetchedOnceAndFailuresAreTriedAgain)
{
    WritePicture(server_.root().file("mark.png"), 4, 4, 255, 0, 0);
    const std::wstring image = WidePath(WritePicture(dir_.file("image.png"), 8, 8, 0, 0, 255));

    CWaterMarkInfo good = Mark("/mark.png", L"", L"");
    EXPECT_TRUE(good.OverlayWaterMarkImage(image).IsOk());
    EXPECT_TRUE(good.OverlayWaterMarkImage(image).IsOk());
    // The second overlay must reuse the picture kept in the mark object.
    EXPECT_EQ(RequestsFor("/mark.png"), 1u);

    CWaterMarkInfo moved = Mark("/redirect/302?to=/mark.png", L"", L"");
    EXPECT_FALSE(moved.OverlayWaterMarkImage(image).IsOk());
    EXPECT_FALSE(moved.GetWaterMarkImage());
    // The redirect is not followed, and the failure is not remembered: the overlay and the getter
    // each sent a request.
    EXPECT_EQ(RequestsFor("/redirect/302"), 2u);

    CWaterMarkInfo text = Mark("/body/300", L"", L"");
    EXPECT_FALSE(text.GetWaterMarkImage());
    CWaterMarkInfo missing = Mark("/status/404", L"", L"");
    EXPECT_FALSE(missing.GetWaterMarkImage());
    CWaterMarkInfo noUrl;
    EXPECT_FALSE(noUrl.GetWaterMarkImage());

    // A good mark on a file that is not a picture.
    WriteText(dir_.file("note.txt"), "text");
    // This mark already holds its picture, so the failure can only come from the target file.
    EXPECT_FALSE(good.OverlayWaterMarkImage(WidePath(dir_.file("note.txt"))).IsOk());
}

} // namespace
