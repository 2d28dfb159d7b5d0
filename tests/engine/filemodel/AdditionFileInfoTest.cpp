#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <boost/thread/thread.hpp>

#include "engine/filemodel/AdditionFileInfoQueue.h"

namespace {

std::shared_ptr<CAdditionFileInfo> Upload(const std::wstring& path)
{
    return std::make_shared<CAdditionUploadFileInfo>(L"https://u/", path, TRANSFER_MODE_PLAIN, false, true,
                                                     "r", "c");
}

} // namespace

TEST(AdditionFileInfoQueue, PopWaitsForAPushFromAnotherThread)
{
    CAdditionFileInfoQueue queue;
    std::shared_ptr<CAdditionFileInfo> popped;
    std::thread consumer([&] { popped = queue.Pop(); });
    queue.Push(Upload(L"/a"));
    consumer.join();
    ASSERT_NE(popped, nullptr);
    EXPECT_EQ(popped->GetFilePath(), L"/a");
    EXPECT_EQ(queue.Count(), 0);
}

TEST(AdditionFileInfoQueue, ManyRecordsCrossThreadsInOrder)
{
    CAdditionFileInfoQueue queue;
    constexpr int kCount = 500;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            queue.Push(Upload(std::to_wstring(i)));
        }
    });
    for (int i = 0; i < kCount; ++i) {
        const auto record = queue.Pop();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetFilePath(), std::to_wstring(i));
    }
    producer.join();
}

TEST(AdditionFileInfoQueue, PushFrontAndTerminate)
{
    CAdditionFileInfoQueue queue;
    queue.Push(Upload(L"A"));
    queue.PushFront(Upload(L"B"));
    queue.Terminate(true);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.Count(), 2);
    queue.Terminate(false);
    EXPECT_EQ(queue.Pop()->GetFilePath(), L"B");
    EXPECT_EQ(queue.Pop()->GetFilePath(), L"A");

    std::shared_ptr<CAdditionFileInfo> popped = Upload(L"x");
    std::thread waiter([&] { popped = queue.Pop(); });
    queue.Terminate(true);
    waiter.join();
    EXPECT_EQ(popped, nullptr);
    EXPECT_TRUE(queue.Terminate());
}

TEST(AdditionFileInfoQueue, InterruptingAWaitingPopEndsIt)
{
    CAdditionFileInfoQueue queue;
    bool interrupted = false;
    boost::thread waiter([&] {
        try {
            queue.Pop();
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    waiter.interrupt();
    waiter.join();
    EXPECT_TRUE(interrupted);
}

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
