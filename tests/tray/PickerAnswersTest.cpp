// The answers of the pickers and of the added local paths, built from real
// files, the open-file filter text and the remembered folders.

#include "tray/ui/PickerAnswers.h"
#include "tray/ui/RememberedFolders.h"
#include "tray/ui/TrayFileList.h"

#include "common/crypto/Encryption.h"
#include "common/util/TextConversion.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace tolv::test;

const std::string FIXED_MS = "1700000000000";

void MakeFile(const std::string& path, const std::string& content)
{
    WriteWholeFile(path, content);
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PickerAnswersTest, FilterTexts)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"[\"jpg\",\"png\"]", L"|*.jpg;*.png"},
        {L"{\"Images\":[\"jpg\"],\"All\":[]}", L"Images|*.jpg|All|"},
        {L"{\"Images\":[\"jpg\",\"png\"],\"Documents\":[\"pdf\"]}", L"Images|*.jpg;*.png|Documents|*.pdf"},
        {L"{\"Odd\":\"pdf\",\"Numbers\":[7]}", L"Odd||Numbers|*.7"},
        {L"abc", L""},
        {L"", L""},
        {L"[]", L""},
        {L"\"jpg\"", L""},
        {L"42", L""},
        {L"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         L"[[[[[[["
         L"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
         L""},
    };
    for (const auto& [text, wildcard] : cases)
        EXPECT_EQ(AllowExtensionWildcard(text), wildcard) << WideToUtf8(text);
}

class LocalFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeFile(temp.file("a.txt"), "abc");
        MakeFile(temp.file("empty.txt"), "");
        MakeFile(temp.file("p.png"), std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0'));
        ASSERT_EQ(mkdir(temp.file("folder").c_str(), 0755), 0);
    }
    std::string Item(const std::string& name, int size, const std::string& extra = "") const
    {
        return "{\"basePath\":\"" + temp.path() + "\",\"filePath\":\"" + temp.file(name) +
               "\",\"fileSize\":" + std::to_string(size) + ",\"modificationTime\":" + FIXED_MS + extra + "}";
    }
    std::string Thumbnail(const std::string& name) const
    {
        return ",\"thumbnailUrl\":\"/image?id=" + CEncryption().StringEncryptBase64(temp.file(name)) + "\"";
    }
    TempDir temp;
};

TEST_F(LocalFilesTest, AddedPathsListOnlyExistingFiles)
{
    const std::string a = temp.file("a.txt"), png = temp.file("p.png");
    struct Case {
        std::string text;
        bool websocket;
        std::string expected;
    };
    const Case cases[] = {
        {"[\"" + a + "\",\"" + temp.file("missing") + "\",\"" + temp.file("folder") + "\"]", false,
         "{\"value\":[" + Item("a.txt", 3) + "]}"},
        {"\"" + a + "\"", false, "{\"value\":[" + Item("a.txt", 3) + "]}"},
        {a, false, "{\"value\":[" + Item("a.txt", 3) + "]}"},
        {png, true, "[" + Item("p.png", 40, Thumbnail("p.png")) + "]"},
        {"[\"" + temp.file("empty.txt") + "\",7,null]", true, "[" + Item("empty.txt", 0) + "]"},
        {temp.file("missing"), true, "[]"},
        {"{\"path\":\"" + a + "\"}", false, "{\"value\":[]}"},
        {"", false, "{\"value\":[]}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WideToUtf8(AddLocalFilesAnswer(Utf8ToWide(c.text), false, c.websocket)), c.expected)
            << c.text;

    const std::string signed_ = WideToUtf8(AddLocalFilesAnswer(Utf8ToWide(a), true, true));
    EXPECT_NE(signed_.find(",\"signature\":\"616263" + std::string(1146, '0') + "\"}]"), std::string::npos);
}

TEST_F(LocalFilesTest, ChosenFilesKeepTheDialogsOrder)
{
    const std::vector<std::wstring> chosen = {
        Utf8ToWide(temp.file("p.png")), Utf8ToWide(temp.file("empty.txt")), Utf8ToWide(temp.file("a.txt")),
        Utf8ToWide(temp.file("vanished"))};
    const std::string exist = ",\"exist\":true";
    EXPECT_EQ(WideToUtf8(OpenFileAnswer(chosen, false, false, false)),
              "{\"value\":[" + Item("p.png", 40, exist + Thumbnail("p.png")) + "," + Item("a.txt", 3, exist) +
                  "]}");
    const std::string vanished =
        "{\"basePath\":\"" + temp.path() + "\",\"filePath\":\"" + temp.file("vanished") +
        "\",\"fileSize\":0,\"modificationTime\":9223372036854775808,\"exist\":false}";
    EXPECT_EQ(WideToUtf8(OpenFileAnswer(chosen, true, false, true)),
              "[" + Item("p.png", 40, exist + Thumbnail("p.png")) + "," + Item("empty.txt", 0, exist) + "," +
                  Item("a.txt", 3, exist) + "," + vanished + "]");
    EXPECT_EQ(WideToUtf8(OpenFileAnswer({}, true, false, false)), "{\"value\":[]}");
    EXPECT_EQ(RememberedOpenFolder(L"/home/u/docs/a.txt"), L"/home/u/docs/");
    EXPECT_EQ(RememberedOpenFolder(L"/a.txt"), L"/");
    EXPECT_EQ(WideToUtf8(DownloadPathAnswer(L"/x/\"y\"", false)),
              "{\"value\":\"/x/\\\"y\\\"\",\"result\":false}");
}

TEST(RememberedFoldersTest, EachPickerKeepsItsFolderAcrossRestarts)
{
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path());
    ScopedEnv configEnv("XDG_CONFIG_HOME", home.file(".config"));
    const std::wstring downloads = UserDownloadsFolder();
    EXPECT_EQ(WideToUtf8(downloads), home.file("Downloads"));

    const std::string data = home.file("data/nested");
    const std::string chosen = home.file("chosen");
    ASSERT_EQ(mkdir(chosen.c_str(), 0755), 0);
    const RememberedFolder kinds[] = {RememberedFolder::Default, RememberedFolder::Download,
                                      RememberedFolder::LastOpen};
    {
        CRememberedFolders folders([&data] { return Utf8ToWide(data); });
        for (RememberedFolder kind : kinds)
            EXPECT_EQ(folders.Get(kind), downloads); // first start: no files, no data folder
        for (RememberedFolder kind : kinds)
            EXPECT_TRUE(folders.Set(kind, Utf8ToWide(chosen + "/")));
    }
    CRememberedFolders restarted([&data] { return Utf8ToWide(data); });
    for (RememberedFolder kind : kinds) {
        EXPECT_EQ(WideToUtf8(restarted.Get(kind)), chosen + "/");
        EXPECT_EQ(ReadWholeFile(data + "/" + CRememberedFolders::FileName(kind)), chosen + "/");
    }
    // A deleted folder gives the downloads folder; the file keeps its text.
    ASSERT_EQ(rmdir(chosen.c_str()), 0);
    EXPECT_EQ(restarted.Get(RememberedFolder::Default), downloads);
    EXPECT_EQ(ReadWholeFile(data + "/DefaultPath.dat"), chosen + "/");
    // The text ends at a NUL byte.
    WriteWholeFile(data + "/DownloadPath.dat", home.path() + std::string(1, '\0') + "junk");
    EXPECT_EQ(WideToUtf8(restarted.Get(RememberedFolder::Download)), home.path());

    // A data folder that cannot be made: nothing is written.
    WriteWholeFile(home.file("plainfile"), "x");
    CRememberedFolders blocked([&home] { return Utf8ToWide(home.file("plainfile/data")); });
    EXPECT_FALSE(blocked.Set(RememberedFolder::LastOpen, Utf8ToWide(home.path())));
    EXPECT_EQ(blocked.Get(RememberedFolder::LastOpen), downloads);
}

} // namespace
