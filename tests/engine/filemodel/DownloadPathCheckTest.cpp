// Whether a path lies strictly below a download folder, and its name there:
// plain paths (the common case, compared by their text) and paths with
// steps to normalise give the same answers as a walk over their steps.
#include "engine/filemodel/DownloadPathCheck.h"

#include "common/util/TextConversion.h"
#include "engine/filemodel/DownloadFolder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>

TEST(DownloadPathCheckTest, APathLiesBelowOnlyWithAStepOfItsOwn)
{
    struct Case {
        const wchar_t* folder;
        std::wstring path;
        bool below;
    } cases[] = {
        {L"/d", L"/d/a", true},
        {L"/d/", L"/d/a/b", true},
        {L"/d", L"/d", false},
        {L"/d", L"/d/", false},
        {L"/d", L"/dx/a", false},
        {L"/d/e", L"/d", false},
        {L"/d", L"/e/a", false},
        {L"/", L"/a", true},
        {L"/", L"/", false},
        {L"/d", L"/d/.", false},
        {L"/d", L"/d/..", false},
        {L"/d", L"/d/a/../..", false},
        {L"/d", L"/d/a/../../d/b", true},
        {L"/d", L"/d/./a", true},
        {L"/d", L"/d//a", true},
        {L"/d/./e", L"/d/e/a", true},
        {L"/d", L"/d/..a", true},
        {L"d", L"d/a", true},
        {L"/d", std::wstring(L"/d/a\0b", 6), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsBelowDownloadFolder(c.folder, c.path), c.below) << c.folder << L" " << c.path.c_str();
}

TEST(DownloadPathCheckTest, TheFolderNamesWhatLiesBelowIt)
{
    tolv::test::TempDir dir;
    const std::wstring root = Utf8ToWide(dir.path());
    const CDownloadFolder folder(root + L"/", std::nullopt, false);
    ASSERT_TRUE(folder.IsOpen());
    struct Case {
        std::wstring path;
        const char* name; // null: not below
    } cases[] = {
        {root + L"/a", "a"},
        {root + L"/a/b.tlv0", "a/b.tlv0"},
        {root + L"/./a//b", "a/b"},
        {root + L"/a/../b", "b"},
        {root, nullptr},
        {root + L"/", nullptr},
        {root + L"x/a", nullptr},
        {root + L"/a/../..", nullptr},
        {L"/elsewhere/a", nullptr},
    };
    for (const Case& c : cases) {
        std::string name;
        errno = 0;
        const bool below = folder.NameOf(c.path, name);
        EXPECT_EQ(below, c.name != nullptr) << WideToUtf8(c.path);
        if (c.name) {
            EXPECT_EQ(name, c.name) << WideToUtf8(c.path);
        } else {
            EXPECT_EQ(errno, EXDEV) << WideToUtf8(c.path);
        }
    }
}
