// The order of a file list: what it answers after any mix of adds and
// erases, and what it costs per file (slots counted, not timed) for 1,000
// files and for 100,000 taken through the steps a download job of many
// files takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileOrder.h"

namespace {

std::string Id(std::size_t i)
{
    return "f" + std::to_string(i);
}

// The order's answers, position by position, against a plain list of ids
// given the same steps.
void ExpectSameAs(const CFileOrder& order, const std::deque<std::string>& expected)
{
    ASSERT_EQ(order.Size(), expected.size());
    EXPECT_EQ(order.Ids(), expected);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(order.At(i), expected[i]) << i;
    // Backwards too: a look-up before the last one starts again from the first id.
    for (std::size_t i = expected.size(); i-- > 0;)
        EXPECT_EQ(order.At(i), expected[i]) << i;
}

} // namespace

TEST(FileOrder, AnswersAsAPlainListWhateverIsErasedWhere)
{
    struct Case {
        const char* name;
        std::size_t count;
        // Erased in this order; every `every`-th id from `first` on.
        std::size_t first;
        std::size_t every;
    };
    const Case cases[] = {
        {"from the front", 500, 0, 1},
        {"every other", 500, 0, 2},
        {"every third from the middle", 500, 250, 3},
        {"the last only", 10, 9, 1},
        {"none", 10, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFileOrder order;
        std::deque<std::string> expected;
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_TRUE(order.PushBack(Id(i)));
            expected.push_back(Id(i));
        }
        EXPECT_FALSE(order.PushBack(Id(0)));
        for (std::size_t i = c.first; i < c.count; i += c.every) {
            // Looked up by position between the erases, as a report does.
            if (!expected.empty()) {
                EXPECT_EQ(order.At(expected.size() / 2), expected[expected.size() / 2]);
            }
            EXPECT_TRUE(order.Erase(Id(i)));
            EXPECT_FALSE(order.Contains(Id(i)));
            expected.erase(std::find(expected.begin(), expected.end(), Id(i)));
        }
        EXPECT_FALSE(order.Erase("missing"));
        ExpectSameAs(order, expected);
        // An erased id may come again, at the end.
        if (c.first < c.count) {
            EXPECT_TRUE(order.PushBack(Id(c.first)));
            expected.push_back(Id(c.first));
        }
        ExpectSameAs(order, expected);
        order.Clear();
        ExpectSameAs(order, {});
    }
}

namespace {

constexpr std::size_t kInFlight = 16;

// A download job's steps on its file list, per file: added, every id read
// once for the schedule's work list, looked up by id as it is cut,
// received and written, the list's first file read at each state poll (one
// for every 20 files), a report walking the whole list by position once,
// and the file erased once done, 16 files in flight that finish out of
// turn; one file in 50 fails and stays in the list, ahead of the files that
// finish after it. The slots of the order stepped over, per file.
double OrderSlotsPerFile(std::size_t files)
{
    CFileInfoList list;
    list.ReserveFileInfos(files);
    for (std::size_t i = 0; i < files; ++i) {
        auto record = std::make_shared<CDownloadFileInfo>();
        record->SetUniqueId(Id(i));
        record->SetFileSize(1024);
        EXPECT_TRUE(list.InsertFileInfo(record));
    }
    const std::deque<std::string> work = list.GetFileInfoOrder();
    EXPECT_EQ(work.size(), files);
    std::deque<std::shared_ptr<CFileInfo>> inFlight;
    const auto finishOne = [&] {
        // The third oldest first, when there is one: files end out of turn.
        const std::size_t which = inFlight.size() > 2 ? 2 : 0;
        const std::shared_ptr<CFileInfo> done = inFlight[which];
        inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(which));
        if (std::stoul(done->GetUniqueId().substr(1)) % 50 != 0)
            list.EraseFileInfos({done.get()});
    };
    for (std::size_t i = 0; i < work.size(); ++i) {
        for (int step = 0; step < 3; ++step)
            EXPECT_NE(list.GetFileInfo(work[i]), nullptr);
        inFlight.push_back(list.GetFileInfo(work[i]));
        if (i % 20 == 0) {
            EXPECT_NE(list.GetFileInfo(0), nullptr);
        }
        if (i == work.size() / 2) {
            const std::int32_t count = list.GetFileInfoOrderSize();
            for (std::int32_t position = 0; position < count; ++position)
                EXPECT_FALSE(list.GetUniqueIdFromFileInfoOrder(position).empty());
        }
        if (inFlight.size() > kInFlight)
            finishOne();
    }
    while (!inFlight.empty())
        finishOne();
    EXPECT_EQ(list.GetFileInfoOrderSize(), static_cast<std::int32_t>((files + 49) / 50));
    EXPECT_EQ(list.FileInfoListCount(), static_cast<std::int32_t>((files + 49) / 50));
    return static_cast<double>(list.GetOrderSlotsVisited()) / static_cast<double>(files);
}

} // namespace

TEST(PerFileCost, TheFileListTakesAsManyStepsPerFileForAHundredThousandFilesAsForAThousand)
{
    const double small = OrderSlotsPerFile(1000);
    const double huge = OrderSlotsPerFile(100000);
    // A search of the order per erase or per look-up by position would make
    // the huge list's figure a hundred times the small one's.
    EXPECT_LE(huge, small * 1.25 + 1) << small;
    EXPECT_LE(huge, 8.0);
}
