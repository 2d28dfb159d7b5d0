/*
 * Checks the ordered list of parts that make up a form post. Fields and files are added to the
 * same list and read back by index, so the order of the calls is the order of the parts, except
 * that a repeated field name moves to the end. Each part carries UTF-8 texts made from the wide
 * ones, and clearing the list must leave no trace in the parts added next.
 */
#include "engine/http/TolvPost.h"

#include <gtest/gtest.h>

namespace {

// Lists the parts as "name=value" in order. A file part has neither text and so appears as "=".
std::vector<std::wstring> Names(const CTolvPost& post)
{
    std::vector<std::wstring> names;
    for (std::int32_t i = 0; i < post.Size(); ++i)
        names.push_back(post.GetPostData(i)->name + L"=" + post.GetPostData(i)->value);
    return names;
}

// The first "a" is removed and the new one appended, which puts "b" in front. Names are compared
// with case, so "Name" and "name" stay separate.
TEST(TolvPostTest, ALaterFieldOfTheSameNameReplacesTheEarlierAtTheEnd)
{
    CTolvPost post;
    post.MakeHeader(L"a", L"1");
    post.MakeHeader(L"b", L"2");
    post.MakeHeader(L"a", L"3");
    post.MakeHeader(L"Name", L"x");
    post.MakeHeader(L"name", L"y");
    EXPECT_EQ(Names(post), (std::vector<std::wstring>{L"b=2", L"a=3", L"Name=x", L"name=y"}));
}

TEST(TolvPostTest, PartsKeepWideAndUtf8TextsAndFilePartsAreNeverMerged)
{
    // The charset is only stored: the UTF-8 texts below are UTF-8 even though another charset was
    // given.
    CTolvPost post("EUC-KR");
    post.MakeHeader(L"caf\u00e9", L"\u00e9t\u00e9");
    int stream = 0;
    post.MakeFile(L"a.bin", &stream, 10);
    // Same file name and stream as the part before, yet both parts remain.
    post.MakeFile("_slice", L"a.bin", &stream, 20);
    ASSERT_EQ(post.Size(), 3);
    const CTolvPost::POST_DATA* field = post.GetPostData(0);
    EXPECT_EQ(field->utf8Name, "caf\xc3\xa9");
    EXPECT_EQ(field->utf8Value, "\xc3\xa9t\xc3\xa9");
    EXPECT_FALSE(field->isFile);
    const CTolvPost::POST_DATA* file = post.GetPostData(1);
    EXPECT_TRUE(file->isFile);
    EXPECT_EQ(file->fileFieldName, "_file");
    EXPECT_EQ(file->utf8Name, "a.bin");
    EXPECT_EQ(file->contentType, "application/octet-stream");
    EXPECT_EQ(file->stream, &stream);
    EXPECT_EQ(file->length, 10);
    EXPECT_EQ(post.GetPostData(2)->fileFieldName, "_slice");
    EXPECT_EQ(post.GetPostData(-1), nullptr);
    EXPECT_EQ(post.GetPostData(3), nullptr);

    EXPECT_EQ(post.GetCharset(), "EUC-KR");
    // Clearing also puts the charset back to its default.
    post.Clear();
    EXPECT_EQ(post.Size(), 0);
    EXPECT_EQ(post.GetCharset(), "UTF-8");
}

TEST(TolvPostTest, PartsMadeAfterAClearCarryNothingOfTheEarlierOnes)
{
    CTolvPost post;
    int stream = 0;
    // The kinds are swapped after the clear: position 0 goes from file to field and position 1
    // from field to file, with shorter texts, so leftovers of either kind would show.
    post.MakeFile("_slice", L"long file name.bin", &stream, 20);
    post.MakeHeader(L"first field with a long name", std::wstring(5000, L'v'));
    post.MakeHeader(L"z", L"1");
    post.Clear();
    post.MakeHeader(L"a", std::wstring(L"x\0y", 3));
    post.MakeFile(L"f.bin", nullptr, 0);
    post.MakeHeader(L"caf\u00e9", L"\u00e9");
    ASSERT_EQ(post.Size(), 3);
    const CTolvPost::POST_DATA* field = post.GetPostData(0);
    EXPECT_FALSE(field->isFile);
    EXPECT_EQ(field->fileFieldName, "");
    EXPECT_EQ(field->contentType, "");
    EXPECT_EQ(field->stream, nullptr);
    EXPECT_EQ(field->length, 0);
    EXPECT_EQ(field->utf8Name, "a");
    // As WideToUtf8 makes it: up to the NUL.
    EXPECT_EQ(field->utf8Value, "x");
    const CTolvPost::POST_DATA* file = post.GetPostData(1);
    EXPECT_TRUE(file->isFile);
    EXPECT_EQ(file->name, L"");
    EXPECT_EQ(file->value, L"");
    EXPECT_EQ(file->utf8Value, "");
    EXPECT_EQ(file->utf8Name, "f.bin");
    EXPECT_EQ(file->fileFieldName, "_file");
    EXPECT_EQ(file->stream, nullptr);
    EXPECT_EQ(file->length, 0);
    EXPECT_EQ(post.GetPostData(2)->utf8Name, "caf\xc3\xa9");
    EXPECT_EQ(post.GetPostData(2)->utf8Value, "\xc3\xa9");
    EXPECT_EQ(post.GetPostData(3), nullptr);
    // Replaces the field at position 0, so the file part moves to the front.
    post.MakeHeader(L"a", L"2");
    EXPECT_EQ(Names(post), (std::vector<std::wstring>{L"=", L"caf\u00e9=\u00e9", L"a=2"}));
}

} // namespace
