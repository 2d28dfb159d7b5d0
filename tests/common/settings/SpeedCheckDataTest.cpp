/*
 * Checks how speed bands are read from JSON, searched and written back. A CSpeedCheckData holds
 * two CSpeedCheckItemList objects, one giving session counts and one giving slice sizes; each list
 * maps a speed to the value of one band. The tests cover the built-in bands first, then the choice
 * of a band, the reading of single bands, the replacing of whole lists and the way back through
 * MakeJson. Most start from BuiltIn or from a small list parsed on the spot.
 */
#include "common/settings/SpeedCheckData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/json/JsonWriter.h"

namespace {

// Gives the bands that the tests change or compare against: four for sessions and one for slices.
// Each call returns a separate object, so a case that replaces a list does not affect the next
// one.
CSpeedCheckData BuiltIn()
{
    CSpeedCheckData data;
    EXPECT_TRUE(data.SetSpeedCheckData(std::wstring(DEFAULT_SPEED_CHECK_DATA)));
    return data;
}

TEST(SpeedCheckData, BuiltInBandsPickSessionsAndSlices)
{
    const struct {
        double speed;
        int32_t sessions;
        int32_t sliceSize;
    } cases[] = {
        {0, 30, 2},
        {0.5, 30, 2},
        {1, 30, 2},
        {1.5, 30, 2}, // gap: nearest band below
        {2, 25, 2},
        {9, 25, 2},
        {9.5, 25, 2},
        {10, 20, 2},
        {50, 20, 2},
        {99.5, 20, 2},
        {100, 10, 2},
        {9999, 10, 2},
        {10000, 10, 2}, // above the slice band
        {99999, 10, 2},
        {100000, 10, 2},       // above the last session band
        {-1, 30, 2},           // below every band: the lowest one
        {std::nan(""), 30, 2}, // not a number: as no speed at all
        {-std::nan(""), 30, 2},
    };
    const CSpeedCheckData data = BuiltIn();
    for (const auto& c : cases) {
        // The two lists are searched independently with the same speed. At 10000 the session band
        // from 100 upwards still matches, while the slice list has already run out and falls back
        // to its band below.
        EXPECT_EQ(data.GetSessionCount(c.speed), c.sessions) << c.speed;
        EXPECT_EQ(data.GetSliceSize(c.speed), c.sliceSize) << c.speed;
    }
}

TEST(SpeedCheckData, BandSelection)
{
    const struct {
        const wchar_t* bands;
        double speed;
        int32_t expected;
    } cases[] = {
        // An upper bound of 0 means no upper bound.
        {L"[{\"minMBytePerSecond\":5,\"maxMBytePerSecond\":0,\"value\":7}]", 5, 7},
        {L"[{\"minMBytePerSecond\":5,\"maxMBytePerSecond\":0,\"value\":7}]", 1e9, 7},
        {L"[{\"minMBytePerSecond\":5,\"maxMBytePerSecond\":-1,\"value\":7}]", 6, 7},
        // Overlapping bands: the earlier wins.
        {L"[{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":10,\"value\":1},"
         L"{\"minMBytePerSecond\":5,\"maxMBytePerSecond\":20,\"value\":2}]",
         7, 1},
        {L"[{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":10,\"value\":1},"
         L"{\"minMBytePerSecond\":5,\"maxMBytePerSecond\":20,\"value\":2}]",
         15, 2},
        // Fractional bounds, out of list order: the gap takes the band ending nearest below.
        {L"[{\"minMBytePerSecond\":3.5,\"maxMBytePerSecond\":4.5,\"value\":3},"
         L"{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":0.5,\"value\":1},"
         L"{\"minMBytePerSecond\":1.5,\"maxMBytePerSecond\":2.5,\"value\":2}]",
         3, 2},
        {L"[{\"minMBytePerSecond\":3.5,\"maxMBytePerSecond\":4.5,\"value\":3},"
         L"{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":0.5,\"value\":1},"
         L"{\"minMBytePerSecond\":1.5,\"maxMBytePerSecond\":2.5,\"value\":2}]",
         1, 1},
        {L"[{\"minMBytePerSecond\":3.5,\"maxMBytePerSecond\":4.5,\"value\":3},"
         L"{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":0.5,\"value\":1},"
         L"{\"minMBytePerSecond\":1.5,\"maxMBytePerSecond\":2.5,\"value\":2}]",
         0.75, 1},
        // Below an open-ended band only.
        {L"[{\"minMBytePerSecond\":5,\"maxMBytePerSecond\":0,\"value\":7}]", 4, 7},
        {L"[]", 4, 0},
    };
    for (const auto& c : cases) {
        WDocument document;
        document.Parse(c.bands);
        ASSERT_FALSE(document.HasParseError()) << c.speed;
        CSpeedCheckItemList list;
        list.SetSpeedCheckItemList(document);
        // When no band contains the speed, the upper bounds below it decide. At speed 3 the bands
        // ending at 0.5 and 2.5 both lie below; 2.5 is nearer, so the result is 2 although that
        // band comes last in the list. Below every band the lowest one is taken, and an empty list
        // gives 0.
        EXPECT_EQ(list.GetCurrectSpeedCheckItem(c.speed), c.expected) << c.speed;
    }
}

TEST(SpeedCheckData, ReadingOneBand)
{
    // A member that is missing or null keeps its default: 0, 99999 and 0. Numbers in strings are
    // converted, and of two members with the same name the first counts. A whole-number value is
    // required, so 2.5 counts as unreadable.
    const struct {
        const wchar_t* band;
        double min;
        double max;
        int32_t value;
    } cases[] = {
        {L"{}", 0, 99999, 0},
        {L"{\"value\":7}", 0, 99999, 7},
        {L"{\"minMBytePerSecond\":2,\"maxMBytePerSecond\":9,\"value\":25}", 2, 9, 25},
        {L"{\"minMBytePerSecond\":2.0,\"maxMBytePerSecond\":9.0,\"value\":25}", 2, 9, 25},
        {L"{\"minMBytePerSecond\":0.5,\"maxMBytePerSecond\":1.5}", 0.5, 1.5, 0},
        {L"{\"minMBytePerSecond\":\"10\",\"maxMBytePerSecond\":\"20.5\",\"value\":\"3\"}", 10, 20.5, 3},
        {L"{\"minMBytePerSecond\":null,\"maxMBytePerSecond\":null,\"value\":null}", 0, 99999, 0},
        // Unreadable: 0, and an upper bound of 0 is open-ended.
        {L"{\"minMBytePerSecond\":true,\"maxMBytePerSecond\":\"x\",\"value\":2.5}", 0, 0, 0},
        {L"{\"value\":1,\"value\":2}", 0, 99999, 1},
    };
    for (const auto& c : cases) {
        WDocument document;
        // The list reads an array, so the single band is wrapped in one.
        const std::wstring json = std::wstring(L"[") + c.band + L"]";
        document.Parse(json.c_str());
        ASSERT_FALSE(document.HasParseError()) << c.band;
        CSpeedCheckItemList list;
        list.SetSpeedCheckItemList(document);
        // Must hold before the first element is taken, since indexing an empty vector is
        // undefined.
        ASSERT_EQ(list.GetItems().size(), 1u);
        const CSpeedCheckItem& item = list.GetItems()[0];
        EXPECT_EQ(item.GetMinMBytePerSecond(), c.min);
        EXPECT_EQ(item.GetMaxMBytePerSecond(), c.max);
        EXPECT_EQ(item.GetValue(), c.value);
    }
}

TEST(SpeedCheckData, ElementsThatAreNoObjectsAddNoBand)
{
    WDocument document;
    // The fourth element is an array that contains a valid band. It is skipped whole, without a
    // search inside, so the one band left is the last.
    document.Parse(L"[1,\"x\",null,[{\"value\":4}],{\"value\":3}]");
    CSpeedCheckItemList list;
    list.SetSpeedCheckItemList(document);
    ASSERT_EQ(list.GetItems().size(), 1u);
    EXPECT_EQ(list.GetItems()[0].GetValue(), 3);
}

TEST(SpeedCheckData, ReplacingLists)
{
    // The result tells whether the text was a JSON object, not whether a list changed. A member
    // that is missing or null keeps its list, while one of another type, such as a string, empties
    // it. The last text breaks off after a complete member, and still nothing is applied.
    const struct {
        const wchar_t* text;
        bool result;
        size_t sessions;
        size_t slices;
    } cases[] = {
        {L"{\"speedCheckSessionInfo\":[]}", true, 0, 1},
        {L"{\"speedCheckSessionInfo\":\"x\"}", true, 0, 1},
        {L"{\"speedCheckSessionInfo\":null}", true, 4, 1},
        {L"{}", true, 4, 1},
        {L"{\"speedCheckSliceInfo\":[{\"value\":1},{\"value\":2}]}", true, 4, 2},
        {L"{\"speedCheckSessionInfo\":[5,{\"value\":3}],\"speedCheckSliceInfo\":{}}", true, 1, 0},
        {L"[]", false, 4, 1},
        {L"not json", false, 4, 1},
        {L"", false, 4, 1},
        {L"{\"speedCheckSessionInfo\":[]", false, 4, 1},
    };
    for (const auto& c : cases) {
        CSpeedCheckData data = BuiltIn();
        EXPECT_EQ(data.SetSpeedCheckData(std::wstring(c.text)), c.result) << c.text;
        EXPECT_EQ(data.GetSessionList().GetItems().size(), c.sessions) << c.text;
        EXPECT_EQ(data.GetSliceList().GetItems().size(), c.slices) << c.text;
    }
    CSpeedCheckData data = BuiltIn();
    EXPECT_FALSE(data.SetSpeedCheckData(WValue(3)));
    EXPECT_EQ(data.GetSessionList().GetItems().size(), 4u);
}

TEST(SpeedCheckData, WrittenBandsReadBackUnchanged)
{
    CSpeedCheckData data = BuiltIn();
    // Replaces just the slice list, so the written text mixes the built-in session bands with a
    // band that has a fractional lower bound and no upper bound.
    ASSERT_TRUE(data.SetSpeedCheckData(std::wstring(
        L"{\"speedCheckSliceInfo\":[{\"minMBytePerSecond\":0.5,\"maxMBytePerSecond\":0,\"value\":4}]}")));

    WDocument document;
    data.MakeJson(document);
    const std::wstring text = WriteJson(document);
    // Bounds carry a fraction part, the value does not.
    EXPECT_NE(text.find(L"\"minMBytePerSecond\":2.0000000000000000000000,"
                        L"\"maxMBytePerSecond\":9.0000000000000000000000,\"value\":25"),
              std::wstring::npos)
        << text;

    // Starts with empty lists, so whatever it holds afterwards came from the written text.
    CSpeedCheckData reread;
    ASSERT_TRUE(reread.SetSpeedCheckData(text));
    // The bounds are compared exactly, without a tolerance: the written digits must be enough to
    // give back the same double.
    const auto same = [](const CSpeedCheckItemList& a, const CSpeedCheckItemList& b) {
        if (a.GetItems().size() != b.GetItems().size()) {
            return false;
        }
        for (size_t i = 0; i < a.GetItems().size(); ++i) {
            const CSpeedCheckItem& x = a.GetItems()[i];
            const CSpeedCheckItem& y = b.GetItems()[i];
            if (x.GetMinMBytePerSecond() != y.GetMinMBytePerSecond() ||
                x.GetMaxMBytePerSecond() != y.GetMaxMBytePerSecond() || x.GetValue() != y.GetValue()) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(same(reread.GetSessionList(), data.GetSessionList()));
    EXPECT_TRUE(same(reread.GetSliceList(), data.GetSliceList()));
    EXPECT_EQ(reread.GetSessionCount(1.5), 30);
    // 0.25 lies below the only slice band, which starts at 0.5, so the lowest band answers.
    EXPECT_EQ(reread.GetSliceSize(0.25), 4);
}

TEST(SpeedCheckData, EmptyListsStillWriteBothKeys)
{
    WDocument document;
    // The document starts as an array to show that MakeJson turns it into an object whatever it
    // held before.
    document.SetArray();
    CSpeedCheckData().MakeJson(document);
    EXPECT_EQ(WriteJson(document), L"{\"speedCheckSessionInfo\":[],\"speedCheckSliceInfo\":[]}");
}

TEST(SpeedCheckData, AddedBandsAndCopies)
{
    CSpeedCheckItemList list;
    list.AddSpeedCheckItem(0, 10, 3);
    list.AddSpeedCheckItem(20, 0, 6);
    CSpeedCheckItemList copy = list;
    list.ClearSpeedCheckItemList();
    EXPECT_EQ(list.GetCurrectSpeedCheckItem(5), 0);
    EXPECT_EQ(copy.GetCurrectSpeedCheckItem(5), 3);
    // 15 lies between the band ending at 10 and the one starting at 20, so the lower one answers
    // with 3. The copy still has both bands because clearing the source does not reach it.
    EXPECT_EQ(copy.GetCurrectSpeedCheckItem(15), 3);
    EXPECT_EQ(copy.GetCurrectSpeedCheckItem(500), 6);
}

} // namespace
