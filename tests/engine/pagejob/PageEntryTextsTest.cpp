#include "engine/pagejob/PageDownloadEntries.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json/JsonWriter.h"
#include "engine/records/WebpageDownloadTransferInfo.h"

// The entries taken out of a request read back as the request had them,
// batch by batch and as the list's text, and the request's document keeps
// every other member.
TEST(PageEntryTextsTest, TakenEntriesReadBackAsTheRequestHadThem)
{
    std::wstring files = L"[";
    for (int i = 0; i < 600; ++i)
        files += std::wstring(i > 0 ? L"," : L"") + L"{\"downloadUrl\":\"http://127.0.0.1/f" +
                 std::to_wstring(i) + L"\",\"printFileName\":\"caf\u00e9 \\\"" + std::to_wstring(i) +
                 L"\\\"\",\"fileSize\":" + std::to_wstring(i * 3) + L".5,\"postData\":{\"k\":[1,null,true]}}";
    files += L",7,\"not an entry\"]";
    CWebpageDownloadTransferInfo request("t1");
    request.SetRequestParams(L"{\"action\":\"download\",\"domain\":\"d.test\",\"files\":" + files +
                             L",\"downloadPath\":\"/tmp/x\"}");
    ASSERT_TRUE(request.LoadFromParams());
    const std::wstring listText = WriteJson(*request.GetFiles());
    WDocument original;
    original.CopyFrom(*request.GetFiles(), original.GetAllocator());

    const std::unique_ptr<CPageEntryTexts> texts = CPageEntryTexts::TakeFrom(request);
    ASSERT_TRUE(texts);
    EXPECT_EQ(request.GetFiles(), nullptr);
    EXPECT_EQ(WriteJson(request.GetJsonRequestParams()),
              L"{\"action\":\"download\",\"domain\":\"d.test\",\"downloadPath\":\"/tmp/x\"}");
    EXPECT_EQ(texts->ListText(), listText);
    ASSERT_EQ(texts->Count(), original.Size());
    const struct {
        std::size_t first;
        std::size_t count;
    } batches[] = {{0, 256}, {256, 256}, {512, 256}, {601, 1}, {0, 1000}};
    for (const auto& batch : batches) {
        WDocument entries;
        ASSERT_TRUE(texts->Parse(batch.first, batch.count, entries)) << batch.first;
        const std::size_t expected = std::min(batch.count, texts->Count() - batch.first);
        ASSERT_EQ(entries.Size(), expected) << batch.first;
        for (std::size_t i = 0; i < expected; ++i)
            EXPECT_TRUE(entries[static_cast<rapidjson::SizeType>(i)] ==
                        original[static_cast<rapidjson::SizeType>(batch.first + i)])
                << batch.first + i;
    }
    WDocument none;
    EXPECT_FALSE(texts->Parse(texts->Count(), 1, none));

    CWebpageDownloadTransferInfo withoutFiles("t2");
    withoutFiles.SetRequestParams(L"{\"action\":\"download\"}");
    ASSERT_TRUE(withoutFiles.LoadFromParams());
    EXPECT_FALSE(CPageEntryTexts::TakeFrom(withoutFiles));
}
