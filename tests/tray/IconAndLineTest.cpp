// The file-type icon lookup through GIO and the pinned icon theme, the probe
// files it leaves nowhere, and the separator line's pixels.

#include "common/util/TextConversion.h"
#include "tests/support/MissingTool.h"
#include "tray/ui/IconUtil.h"
#include "tray/ui/StaticLine.h"
#include "tray/ui/SystemIcons.h"

#include "tests/support/TempDir.h"
#include "tests/tray/GuiToolkit.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/imaglist.h>
#include <wx/settings.h>

namespace {

using namespace tolv::test;

TEST(IconUtilTest, TokenizeSplitsOnRunsOfDelimitersAndAppends)
{
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {". GThemedIcon text-plain text-x-generic",
         {"kept", ".", "GThemedIcon", "text-plain", "text-x-generic"}},
        {"  one   two ", {"kept", "one", "two"}},
        {"", {"kept"}},
        {"    ", {"kept"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        std::vector<std::string> tokens{"kept"};
        CTolvIconUtil::Tokenize(c.text, tokens, " ");
        EXPECT_EQ(tokens, c.expected);
    }
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!StartGuiToolkit())
            TOLV_MISSING_TOOL("no display");
    }
};

class IconLookupTest : public GuiTest {
protected:
    // Everything in the folder, with contents.
    static std::map<std::string, std::string> Contents(const std::string& folder)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : boost::filesystem::directory_iterator(folder))
            files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
        return files;
    }

    TempDir tmp;
    TempDir documents;
    ScopedEnv tmpEnv{"TMPDIR", tmp.path()};
};

TEST_F(IconLookupTest, AFileTypeIconIsFoundWithoutTouchingFilesOfTheSameName)
{
    WriteWholeFile(documents.file("report.txt"), "mine");
    WriteWholeFile(tmp.file("report.txt"), "also mine");
    for (int size : {16, 32}) {
        SCOPED_TRACE(size);
        CTolvIconUtil util;
        wxIcon icon;
        ASSERT_TRUE(util.GetIcon(Utf8ToWide(documents.file("report.txt")), size, icon)) << util.GetErrorMsg();
        EXPECT_EQ(util.GetErrorMsg(), L"Success");
        ASSERT_TRUE(icon.IsOk());
        EXPECT_EQ(icon.GetWidth(), size);
        EXPECT_EQ(Contents(documents.path()), (std::map<std::string, std::string>{{"report.txt", "mine"}}));
        EXPECT_EQ(Contents(tmp.path()), (std::map<std::string, std::string>{{"report.txt", "also mine"}}));
    }
}

// The type, and so the icon, comes from the name alone.
TEST_F(IconLookupTest, FilesOfOtherTypesGetOtherIcons)
{
    const auto pixels = [](const std::wstring& name) {
        CTolvIconUtil util;
        wxIcon icon;
        EXPECT_TRUE(util.GetIcon(name, 32, icon)) << util.GetErrorMsg();
        const wxImage image = wxBitmap(icon).ConvertToImage();
        return std::string(reinterpret_cast<const char*>(image.GetData()),
                           image.GetWidth() * image.GetHeight() * 3);
    };
    EXPECT_NE(pixels(L"/somewhere/notes.txt"), pixels(L"/somewhere/paper.pdf"));
    EXPECT_EQ(pixels(L"/somewhere/notes.txt"), pixels(L"other.txt"));
}

TEST_F(IconLookupTest, NoCandidateInTheThemeLeavesTheIconAndNoProbe)
{
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** searchPath = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &searchPath, &count);
    const gchar* nowhere[] = {documents.path().c_str()};
    gtk_icon_theme_set_search_path(theme, nowhere, 1);

    CTolvIconUtil util;
    wxIcon icon;
    EXPECT_FALSE(util.GetIcon(L"notes.pdf", 32, icon));
    EXPECT_EQ(util.GetErrorMsg(), L"load icon fail");
    EXPECT_FALSE(icon.IsOk());
    EXPECT_TRUE(Contents(tmp.path()).empty());

    gtk_icon_theme_set_search_path(theme, const_cast<const gchar**>(searchPath), count);
    g_strfreev(searchPath);
}

TEST_F(IconLookupTest, TheProbeIsANewFileInAPrivateFolder)
{
    WriteWholeFile(tmp.file("taken.txt"), "old");
    const std::wstring probe = CTolvIconUtil::GetTmpFilePath(L"taken.txt");
    ASSERT_FALSE(probe.empty());
    const boost::filesystem::path path(std::string(probe.begin(), probe.end()));
    EXPECT_EQ(path.filename(), "taken.txt");
    EXPECT_EQ(path.parent_path().parent_path(), boost::filesystem::path(tmp.path()));
    EXPECT_EQ(ReadWholeFile(path.string()), " ");
    EXPECT_EQ(boost::filesystem::status(path.parent_path()).permissions(), boost::filesystem::owner_all);
    EXPECT_EQ(ReadWholeFile(tmp.file("taken.txt")), "old");
    // A name that cannot be a file in the folder gives no probe and leaves
    // no folder.
    boost::filesystem::remove_all(path.parent_path());
    EXPECT_TRUE(CTolvIconUtil::GetTmpFilePath(L"..").empty());
    EXPECT_EQ(Contents(tmp.path()).size(), 1u);
}

TEST_F(IconLookupTest, TheIconCacheKeepsOneEntryPerExtension)
{
    wxImageList* normal = CSystemIcons::GetNormalIcons();
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(CSystemIcons::GetFolder(), 0);
    EXPECT_EQ(normal->GetImageCount(), 1);
    const int text = CSystemIcons::GetIndex(L"/a/first.txt", 32);
    EXPECT_EQ(text, 1);
    EXPECT_EQ(CSystemIcons::GetIndex(L"/b/second.txt", 32), text);
    EXPECT_EQ(normal->GetImageCount(), 2);
    CSystemIcons::DestroySystemIcons();
}

TEST_F(GuiTest, TheLineRunsThroughTheMiddleOfTheControl)
{
    struct Case {
        long orientation;
        wxSize size;
        int row;    // the line's row, or -1
        int column; // the line's column, or -1
    } cases[] = {
        {wxHORIZONTAL, wxSize(10, 2), 1, -1},
        {wxHORIZONTAL, wxSize(10, 5), 2, -1},
        {wxVERTICAL, wxSize(7, 10), -1, 3},
    };
    const wxColour grey(192, 192, 192);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.GetWidth()) + "x" + std::to_string(c.size.GetHeight()));
        wxBitmap bitmap(c.size, 24);
        {
            wxMemoryDC dc(bitmap);
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            CTolvStaticLine::DrawLine(dc, c.size, grey, c.orientation);
        }
        const wxImage image = bitmap.ConvertToImage();
        for (int y = 0; y < c.size.GetHeight(); ++y) {
            for (int x = 0; x < c.size.GetWidth(); ++x) {
                const bool onLine = y == c.row || x == c.column;
                EXPECT_EQ(image.GetRed(x, y), onLine ? 192 : 255) << x << "," << y;
                EXPECT_EQ(image.GetBlue(x, y), onLine ? 192 : 255) << x << "," << y;
            }
        }
    }
}

TEST_F(GuiTest, ALineStartsLightGreyOnTheWindowBackground)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxT("line"));
    auto* line =
        new CTolvStaticLine(frame, wxID_ANY, wxDefaultPosition, wxSize(20, 2), wxHORIZONTAL, wxBORDER_NONE);
    EXPECT_EQ(line->GetColor(), wxColour(192, 192, 192));
    EXPECT_EQ(line->GetName(), wxT("panel"));
    EXPECT_EQ(line->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    line->SetColor(wxColour(60, 60, 60));
    EXPECT_EQ(line->GetColor(), wxColour(60, 60, 60));
    frame->Destroy();
}

} // namespace
