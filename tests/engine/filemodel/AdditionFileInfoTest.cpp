#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "engine/filemodel/AdditionFileInfo.h"

TEST(AdditionFileInfo, JsonValuesKeyAndCallback)
{
    CAdditionDownloadFileInfo record(L"https://d/", L"/dl", L"f.txt", 9, TRANSFER_MODE_NAS, true, "r", "c");
    struct Step {
        const wchar_t* json;
        std::map<std::wstring, std::wstring> expected;
    };
    const Step steps[] = {
        {LR"({"a":"1","b":true})", {{L"a", L"1"}, {L"b", L"true"}}},
        {LR"({"a":"2"})", {{L"a", L"2"}, {L"b", L"true"}}},
        {LR"(["x"])", {{L"a", L"2"}, {L"b", L"true"}}},
        {LR"({})", {{L"a", L"2"}, {L"b", L"true"}}},
    };
    for (const auto& step : steps) {
        WDocument document;
        document.Parse(step.json);
        record.SetPostData(document);
        EXPECT_EQ(record.GetPostData(), step.expected) << step.json;
    }

    unsigned char key[32] = {5};
    record.SetEncryptKey(key);
    record.SetEncryptKey(nullptr);
    EXPECT_EQ(record.GetEncryptKey()[0], 5);

    std::wstring integrity = L"kept";
    EXPECT_FALSE(record.CallExcludeFile(L"", L"", L"", L"", 0, 0, false, integrity));
    EXPECT_EQ(integrity, L"kept");
    record.SetExcludeFileCallback([](const std::wstring&, const std::wstring&, const std::wstring& name,
                                     const std::wstring&, std::uint64_t, std::int64_t, bool,
                                     std::wstring& out) {
        out = L"sum";
        return name == L"skip";
    });
    EXPECT_TRUE(record.CallExcludeFile(L"", L"", L"skip", L"", 0, 0, false, integrity));
    EXPECT_EQ(integrity, L"sum");
    EXPECT_EQ(record.GetTransferMode(), TRANSFER_MODE_NAS);
    EXPECT_EQ(record.GetFileSize(), 9u);
}
