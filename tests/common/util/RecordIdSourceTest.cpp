/*
 * Draws ids from two sources in turn and checks the form of each and that none repeats.
 */
#include "common/util/RecordIdSource.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

TEST(RecordIdSourceTest, RandomVersionFourTextsAcrossDraws)
{
    // The fixed 4 is the UUID version; 8, 9, a or b carries the variant bits.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    CRecordIdSource first;
    CRecordIdSource second;
    std::set<std::string> seen;
    // More ids than one draw of random bytes holds, from two sources.
    constexpr int kIds = 200;
    for (int i = 0; i < kIds; ++i) {
        for (CRecordIdSource* source : {&first, &second}) {
            const std::string id = source->Next();
            EXPECT_TRUE(std::regex_match(id, form)) << id;
            seen.insert(id);
        }
    }
    // 400 ids; a repeat would shrink the set.
    EXPECT_EQ(seen.size(), 2u * kIds);
}
