#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/filemodel/CompressFileInfo.h"
#include "engine/filemodel/DecompressFileInfo.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/NasDownloadFileInfo.h"

namespace {

std::shared_ptr<CFileInfo> Record(const std::string& id, std::uint64_t size = 0)
{
    auto record = std::make_shared<CUploadFileInfo>();
    record->SetUniqueId(id);
    record->SetFileSize(size);
    return record;
}

} // namespace

TEST(FileInfoList, LimitsTestCountBeforeSizeAndCountEveryAcceptedRecord)
{
    struct Step {
        std::string id;
        std::uint64_t size;
        bool accepted;
    };
    struct Case {
        std::uint64_t maxCount;
        std::uint64_t maxSize;
        std::vector<Step> steps;
        bool countError;
        bool sizeError;
    };
    const Case cases[] = {
        {2, 0, {{"a", 1, true}, {"b", 1, true}, {"c", 1, false}}, true, false},
        {0, 100, {{"a", 60, true}, {"b", 40, true}, {"c", 1, false}, {"d", 0, true}}, false, true},
        // A record that breaks both limits sets only the count error.
        {1, 10, {{"a", 10, true}, {"b", 5, false}}, true, false},
        // A duplicate is refused without a flag.
        {0, 0, {{"a", 1, true}, {"a", 1, false}}, false, false},
    };
    // Room made beforehand, none, too little or plenty, decides nothing.
    for (const std::size_t reserved : {std::size_t{0}, std::size_t{1}, std::size_t{1000}})
        for (const auto& c : cases) {
            CFileInfoList list;
            if (reserved != 0)
                list.ReserveFileInfos(reserved);
            list.SetMaxFileCount(c.maxCount);
            list.SetMaxTotalFileSize(c.maxSize);
            int accepted = 0;
            for (const auto& step : c.steps) {
                EXPECT_EQ(list.InsertFileInfo(Record(step.id, step.size)), step.accepted) << step.id;
                accepted += step.accepted ? 1 : 0;
            }
            EXPECT_EQ(list.FileInfoListCount(), accepted);
            EXPECT_EQ(list.GetFileInfoOrderSize(), accepted);
            EXPECT_EQ(list.IsMaxFileCountError(), c.countError);
            EXPECT_EQ(list.IsMaxTotalFileSizeError(), c.sizeError);
            EXPECT_EQ(list.IsMaxFileError(), c.countError || c.sizeError);
        }
}

TEST(FileInfoList, ARefusedDuplicateLeavesTheFirstRecordInPlace)
{
    CFileInfoList list;
    list.ReserveFileInfos(2);
    const auto first = Record("a", 1);
    const auto duplicate = Record("a", 2);
    ASSERT_TRUE(list.InsertFileInfo(first));
    ASSERT_TRUE(list.InsertFileInfo(Record("b")));
    // Reserving while records are held keeps them and their order.
    list.ReserveFileInfos(5000);
    EXPECT_FALSE(list.InsertFileInfo(duplicate));
    EXPECT_EQ(list.GetFileInfo(std::string("a")), first);
    EXPECT_EQ(duplicate.use_count(), 1);
    EXPECT_EQ(list.GetUniqueIdFromFileInfoOrder(0), "a");
    EXPECT_EQ(list.GetUniqueIdFromFileInfoOrder(1), "b");
    EXPECT_EQ(list.GetFileInfoOrderSize(), 2);
}

TEST(FileInfoList, ErasedAndClearedRecordsStillCountAgainstTheLimit)
{
    CFileInfoList list;
    list.SetMaxFileCount(1);
    int loads = 0;
    list.SetLoadFromFileCallback([&loads](std::shared_ptr<CFileInfo>) { return ++loads > 0; });
    ASSERT_TRUE(list.InsertFileInfo(Record("a")));
    list.EraseFileInfo(std::string("a"));
    list.Clear();
    EXPECT_FALSE(list.InsertFileInfo(Record("b")));
    EXPECT_TRUE(list.IsMaxFileError());
    EXPECT_EQ(loads, 1);
    list.InsertFileInfoFromDb(Record("c")); // stored records pass no limit
    EXPECT_EQ(list.FileInfoListCount(), 1);
}

TEST(FileInfoList, LookupsFollowInsertionOrder)
{
    CFileInfoList list;
    for (const char* id : {"z", "a", "m"}) {
        ASSERT_TRUE(list.InsertFileInfo(Record(id)));
    }
    EXPECT_EQ(list.GetFileInfo(1)->GetUniqueId(), "a");
    EXPECT_EQ(list.GetFileInfo(-1), nullptr);
    EXPECT_EQ(list.GetFileInfo(3), nullptr);
    EXPECT_EQ(list.GetUniqueIdFromFileInfoOrder(3), "");
    EXPECT_EQ(list.GetUniqueIdFromFileInfoOrder(2), "m");
    EXPECT_EQ(list.GetFileInfo(std::string("m"))->GetUniqueId(), "m");
    EXPECT_EQ(list.GetFileInfo(std::string("q")), nullptr);

    struct Range {
        int start;
        int count;
        std::vector<std::string> ids;
    };
    const Range ranges[] = {{1, 5, {"a", "m"}}, {0, 2, {"z", "a"}}, {-1, 2, {}}, {3, 1, {}}, {0, 0, {}}};
    for (const auto& r : ranges) {
        std::vector<std::string> ids;
        for (const auto& record : list.GetFileInfo(r.start, r.count)) {
            ids.push_back(record->GetUniqueId());
        }
        EXPECT_EQ(ids, r.ids) << r.start << "," << r.count;
    }

    list.EraseFileInfo(0);
    EXPECT_FALSE(list.HasUniqueId("z"));
    EXPECT_FALSE(list.HasFileInfoOrder("z"));
    list.InsertFileInfoOrder("a"); // already there
    list.InsertFileInfoOrder("q"); // an order entry without a record is skipped by lookups
    EXPECT_EQ(list.GetFileInfoOrderSize(), 3);
    EXPECT_EQ(list.GetFileInfo(2), nullptr);
    EXPECT_EQ(list.GetFileInfo(0, 3).size(), 2u);
}

TEST(FileInfoList, RecordClassFollowsTheTransferMode)
{
    const unsigned char key[32] = {7};
    const unsigned char iv[16] = {9};
    auto isUpload = [](const std::shared_ptr<CFileInfo>& r) { return typeid(*r) == typeid(CUploadFileInfo); };
    EXPECT_TRUE(isUpload(CFileInfoList::CreateUploadFileInfo(TRANSFER_MODE_PLAIN, nullptr, nullptr)));
    EXPECT_TRUE(isUpload(CFileInfoList::CreateUploadFileInfo(TRANSFER_MODE_NAS, nullptr, nullptr)));
    EXPECT_TRUE(
        isUpload(CFileInfoList::CreateUploadFileInfo(static_cast<eTransferMode>(7), nullptr, nullptr)));
    auto encrypt = std::dynamic_pointer_cast<CEncryptFileInfo>(
        CFileInfoList::CreateUploadFileInfo(TRANSFER_MODE_ENCRYPT, key, iv));
    ASSERT_NE(encrypt, nullptr);
    EXPECT_TRUE(encrypt->IsCrypt());
    EXPECT_EQ(encrypt->GetEncryptKey()[0], 7);
    EXPECT_EQ(encrypt->GetEncryptIV()[0], 9);
    auto compress = CFileInfoList::CreateUploadFileInfo(TRANSFER_MODE_COMPRESS, nullptr, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<CCompressFileInfo>(compress), nullptr);
    EXPECT_TRUE(compress->IsCompress());

    EXPECT_NE(std::dynamic_pointer_cast<CNasDownloadFileInfo>(
                  CFileInfoList::CreateDownloadFileInfo(TRANSFER_MODE_NAS, nullptr, nullptr)),
              nullptr);
    auto decrypt = std::dynamic_pointer_cast<CDecryptFileInfo>(
        CFileInfoList::CreateDownloadFileInfo(TRANSFER_MODE_ENCRYPT, key, iv));
    ASSERT_NE(decrypt, nullptr);
    EXPECT_EQ(decrypt->GetDecryptKey()[0], 7);
    EXPECT_NE(std::dynamic_pointer_cast<CDecompressFileInfo>(
                  CFileInfoList::CreateDownloadFileInfo(TRANSFER_MODE_COMPRESS, nullptr, nullptr)),
              nullptr);
    auto other = CFileInfoList::CreateDownloadFileInfo(static_cast<eTransferMode>(7), nullptr, nullptr);
    EXPECT_TRUE(typeid(*other) == typeid(CDownloadFileInfo));
}

TEST(FileInfoList, ConcurrentInsertsAcceptExactlyTheLimit)
{
    CFileInfoList list;
    list.SetMaxFileCount(150);
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&list, &accepted, t] {
            for (int i = 0; i < 100; ++i) {
                if (list.InsertFileInfo(Record(std::to_string(t) + "-" + std::to_string(i)))) {
                    ++accepted;
                }
                list.GetFileInfo(0, 10);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(accepted.load(), 150);
    EXPECT_EQ(list.FileInfoListCount(), 150);
    EXPECT_EQ(list.GetFileInfoOrderSize(), 150);
    EXPECT_TRUE(list.IsMaxFileCountError());
}
