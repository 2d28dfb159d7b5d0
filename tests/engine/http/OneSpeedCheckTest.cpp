#include "engine/http/OneSpeedCheck.h"

#include "engine/filemodel/FileInfoList.h"
#include "tests/engine/http/SpeedCheckTestSupport.h"

namespace {

std::shared_ptr<CFileInfoList> ListOfSizes(const std::vector<std::uint64_t>& sizes)
{
    auto list = std::make_shared<CFileInfoList>();
    int index = 0;
    for (std::uint64_t size : sizes) {
        auto file = std::make_shared<CFileInfo>();
        file->SetUniqueId("file-" + std::to_string(index++));
        file->SetFileSize(size);
        list->InsertFileInfo(file);
    }
    return list;
}

TEST(OneSpeedCheckTest, FileModeMeasuresTheFirstLargeFileElseTheLastNonEmptyOne)
{
    struct Case {
        std::vector<std::uint64_t> sizes;
        std::uint64_t chosen; // 0: none
    } cases[] = {
        {{100, 50, 300}, 300}, {{193, 500}, 193}, {{192, 500}, 500}, {{0, 100, 50}, 50}, {{0, 0}, 0}, {{}, 0},
    };
    for (const Case& c : cases) {
        std::shared_ptr<CFileInfo> file = COneSpeedCheck::ChooseFileToFetch(*ListOfSizes(c.sizes));
        EXPECT_EQ(file ? file->GetFileSize() : 0, c.chosen) << c.sizes.size();
    }
}

TEST(OneSpeedCheckTest, BandsGiveSessionsAndSliceSizeWithTheirFloors)
{
    CSpeedCheckData bands;
    ASSERT_TRUE(bands.SetSpeedCheckData(
        std::wstring(LR"({"speedCheckSessionInfo":[{"minMBytePerSecond":0,"maxMBytePerSecond":1,"value":2},
                                      {"minMBytePerSecond":1,"maxMBytePerSecond":10,"value":8},
                                      {"minMBytePerSecond":10,"maxMBytePerSecond":0,"value":16}],
            "speedCheckSliceInfo":[{"minMBytePerSecond":0,"maxMBytePerSecond":5,"value":0},
                                   {"minMBytePerSecond":5,"maxMBytePerSecond":0,"value":4}]})")));
    COneSpeedCheck one(tolv::test::SpeedSettings(), ListOfSizes({}), bands, true);
    EXPECT_EQ(one.GetSessionCount(4.5), 8);
    EXPECT_EQ(one.GetSessionCount(25), 16);
    EXPECT_EQ(one.GetMaximumSliceSize(2), 1048576); // a band value of 0 counts as 1 MiB
    EXPECT_EQ(one.GetMaximumSliceSize(25), 4 * 1048576);

    CSpeedCheckData zeroBand;
    ASSERT_TRUE(zeroBand.SetSpeedCheckData(std::wstring(
        LR"({"speedCheckSessionInfo":[{"minMBytePerSecond":0,"maxMBytePerSecond":0,"value":0}],"speedCheckSliceInfo":[]})")));
    COneSpeedCheck floors(tolv::test::SpeedSettings(), ListOfSizes({}), zeroBand, true);
    EXPECT_EQ(floors.GetSessionCount(3), 1);
    EXPECT_EQ(floors.GetMaximumSliceSize(3), 1048576);
}

} // namespace
