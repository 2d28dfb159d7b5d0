#include "engine/pagejob/PageJobResults.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

WValue Entry(const wchar_t* name, WAllocator& allocator)
{
    WValue entry(rapidjson::kObjectType);
    entry.AddMember(L"name", WValue(name, allocator), allocator);
    return entry;
}

} // namespace

// The kept entries make the end result in the listed order once every
// listed file's entry is kept; the result is made once, and the next run's
// entries make it again.
TEST(KeptEndEntriesTest, TheEntriesMakeTheResultOnceInTheListedOrder)
{
    const struct {
        std::vector<const char*> kept;
        std::size_t fileCount;
        std::optional<std::string> files;
    } cases[] = {
        {{"b", "a"}, 2, R"([{"name":"a"},{"name":"b"}])"},
        {{"a"}, 2, std::nullopt},
        {{"a", "b"}, 3, std::nullopt},
        {{"b", "b", "a"}, 2, R"([{"name":"a"},{"name":"b"}])"},
        // Kept again once it went into the result: the walk writes it.
        {{"a", "b", "a"}, 2, std::nullopt},
    };
    for (const auto& one : cases) {
        CKeptEndEntries entries;
        entries.Listed("a");
        entries.Listed("b");
        entries.Listed("a");
        WAllocator allocator;
        for (int run = 0; run < 2; ++run) {
            entries.ClearKept();
            for (const char* id : one.kept)
                entries.Keep(id, Entry(std::string(id) == "a" ? L"a" : L"b", allocator));
            entries.Keep("unlisted", Entry(L"u", allocator));
            const std::optional<PageResult> result = entries.TakeResult(one.fileCount);
            ASSERT_EQ(result.has_value(), one.files.has_value());
            if (result) {
                EXPECT_EQ(result->files, *one.files);
            }
            EXPECT_FALSE(entries.TakeResult(one.fileCount).has_value());
        }
    }
}

// Files that went on from an earlier run's rows leave the result to the
// walk over the stored rows.
TEST(KeptEndEntriesTest, FilesListedOutOfOrderMakeNoResult)
{
    CKeptEndEntries entries;
    entries.Listed("a");
    entries.ListedOutOfOrder();
    WAllocator allocator;
    entries.Keep("a", Entry(L"a", allocator));
    EXPECT_FALSE(entries.TakeResult(1).has_value());
}
