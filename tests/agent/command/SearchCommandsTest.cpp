// The agent's file searches on fixture trees (links, broken links, a FIFO,
// hidden and non-UTF-8 names), their results, and the interim rule timed
// through the settable local clock.

#include "agent/command/FileSearch.h"

#include "common/json/JsonWriter.h"
#include "common/util/Clock.h"
#include "tests/agent/command/FileCommandFixture.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>

namespace {

using namespace tolv::test;
namespace fs = boost::filesystem;

class AgentSearchCommandsTest : public FileCommandFixture {
protected:
    void SetUp() override
    {
        FileCommandFixture::SetUp();
        s = d + "/s";
        fs::create_directories(s + "/empty");
        fs::create_directories(s + "/full/deeper/empty-below");
        WriteWholeFile(s + "/notes.txt", "12345");
        WriteWholeFile(s + "/notes.TXT", "1");
        WriteWholeFile(s + "/my_report_2.doc", "22");
        WriteWholeFile(s + "/readme", "333");
        WriteWholeFile(s + "/a.txt", "4444");
        WriteWholeFile(s + "/.hidden", "55");
        WriteWholeFile(s + "/full/inner.txt", "666666");
        fs::create_symlink(s + "/full", s + "/link-to-full");
        fs::create_symlink(s + "/empty", s + "/link-to-empty");
        fs::create_symlink(s + "/notes.txt", s + "/link-to-notes");
    }

    // "name:size:kind" of each listed entry, sorted (walks keep the file
    // system's order); "totals" the four numbers and the flags.
    struct Listing {
        std::set<std::string> entries;
        std::string totals;
    };

    static Listing Read(const std::wstring& text)
    {
        WDocument result;
        Listing listing;
        if (!ParseJson(result, text)) {
            listing.totals = "not JSON";
            return listing;
        }
        for (const WValue& entry : JsonMember(result, L"fileList").GetArray())
            listing.entries.insert(WideToUtf8(JsonMember(entry, L"name").GetString()) + ":" +
                                   std::to_string(JsonMember(entry, L"size").GetUint64()) +
                                   (JsonMember(entry, L"isFile").GetBool() ? ":file" : ":folder") +
                                   (JsonMember(entry, L"modificationTime").IsInt64() ? "" : ":no time"));
        listing.totals = std::to_string(JsonMember(result, L"totalFileCount").GetUint64()) + " entries " +
                         std::to_string(JsonMember(result, L"totalFileSize").GetUint64()) + " bytes";
        for (const wchar_t* flag : {L"finished", L"cancel", L"exist"}) {
            const WValue& value = JsonMember(result, flag);
            if (value.IsBool())
                listing.totals += " " + WideToUtf8(flag) + (value.GetBool() ? "=true" : "=false");
        }
        return listing;
    }

    std::wstring Search(SearchVersion version, const std::string& param) const
    {
        return RunFileSearch(version, ReadSearchRequest(Param(param)), nullptr);
    }

    std::string s;
};

using Names = std::set<std::string>;

TEST_F(AgentSearchCommandsTest, SearchesListWhatTheirVersionTests)
{
    const auto V1 = SearchVersion::One;
    const auto V2 = SearchVersion::Two;
    const struct {
        SearchVersion version;
        std::string param;
        Names entries;
        std::string totals;
    } cases[] = {
        {V1,
         R"({"path":"@/s","pattern":"txt$"})",
         {"a.txt:4:file", "notes.txt:5:file"},
         "2 entries 9 bytes finished=true cancel=false"},
        {V1,
         R"({"path":"@/s/","pattern":"TXT$","caseInsensitive":true})",
         {"a.txt:4:file", "notes.txt:5:file", "notes.TXT:1:file"},
         "3 entries 10 bytes finished=true cancel=false"},
        {V1,
         R"({"path":"@/s","pattern":"*.txt"})",
         {"a.txt:4:file", "notes.txt:5:file"},
         "2 entries 9 bytes finished=true cancel=false"},
        {V1,
         R"({"path":"@/s","pattern":"*.txt","caseInsensitive":true})",
         {"a.txt:4:file", "notes.txt:5:file"},
         "2 entries 9 bytes finished=true cancel=false"},
        {V1,
         R"({"path":"@/s","pattern":"report"})",
         {"my_report_2.doc:2:file"},
         "1 entries 2 bytes finished=true cancel=false"},
        {V1,
         R"({"path":"@/s","pattern":"*.txt;readme"})",
         {"a.txt:4:file", "notes.txt:5:file"},
         "2 entries 9 bytes finished=true cancel=false"},
        {V1,
         R"({"path":"@/s","pattern":"*.txt;a*"})",
         {"a.txt:4:file", "notes.txt:5:file"},
         "2 entries 9 bytes finished=true cancel=false"},
        {V1,
         R"({"path":"@/s","pattern":"link"})",
         {"link-to-empty:0:folder", "link-to-full:0:folder", "link-to-notes:5:file"},
         "3 entries 5 bytes finished=true cancel=false"},
        {V1,
         R"({"path":"@/s","onlyFolder":true})",
         {"empty:0:folder", "full:0:folder", "link-to-empty:0:folder", "link-to-full:0:folder"},
         "4 entries 0 bytes finished=true cancel=false"},
        {V1,
         R"({"path":"@/s","pattern":"^\\."})",
         {".hidden:2:file"},
         "1 entries 2 bytes finished=true cancel=false"},
        {V2,
         R"({"path":"@/s","pattern":"empty"})",
         {"empty:0:folder", "empty-below:0:folder", "link-to-empty:0:folder"},
         "3 entries 0 bytes finished=true cancel=false"},
        {V2,
         R"x({"path":"@/s","pattern":"^(inner|full|deeper)"})x",
         {"inner.txt:6:file"},
         "1 entries 6 bytes finished=true cancel=false"},
        {V2,
         R"({"path":"@/s","pattern":"*.txt"})",
         {"a.txt:4:file", "notes.txt:5:file", "inner.txt:6:file"},
         "3 entries 15 bytes finished=true cancel=false"},
        {V1,
         R"({"path":"@/s/notes.txt"})",
         {"notes.txt:5:file"},
         "1 entries 5 bytes finished=true cancel=false"},
        {V1,
         R"({"path":"@/s/notes.txt","onlyFolder":true})",
         {},
         "0 entries 0 bytes finished=true cancel=false"},
        {V2,
         R"({"path":"@/s/link-to-notes","pattern":"notes"})",
         {"link-to-notes:5:file"},
         "1 entries 5 bytes finished=true cancel=false"},
        {V1, R"({"path":"@/s/missing"})", {}, "0 entries 0 bytes finished=true cancel=false exist=false"},
        {V2, R"({"pattern":"x"})", {}, "0 entries 0 bytes finished=true cancel=false exist=false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        const Listing listing = Read(Search(c.version, c.param));
        EXPECT_EQ(listing.entries, c.entries);
        EXPECT_EQ(listing.totals, c.totals);
    }
    EXPECT_EQ(Search(V2, R"({"path":"@/nothing"})"),
              L"{\"totalSize\":0,\"freeSize\":0,\"totalFileSize\":0,\"totalFileCount\":0,\"finished\":true,"
              L"\"cancel\":false,\"exist\":false,\"fileList\":[]}");
}

// Entries a walk cannot read: version 1 passes over broken links and
// FIFOs, version 2 ends at them; a name that is not UTF-8 ends both.
TEST_F(AgentSearchCommandsTest, UnreadableEntriesEndOrAreSkipped)
{
    fs::create_directories(d + "/odd/inside");
    WriteWholeFile(d + "/odd/kept.txt", "k");
    fs::create_symlink(d + "/missing", d + "/odd/inside/broken");
    ASSERT_EQ(::mkfifo((d + "/odd/fifo").c_str(), 0644), 0);
    fs::create_directories(d + "/badname");
    WriteWholeFile(d + "/badname/bad\xff.txt", "b");
    const struct {
        SearchVersion version;
        std::string param;
        std::string totals;
    } cases[] = {
        {SearchVersion::One, R"({"path":"@/odd"})", "2 entries 1 bytes finished=true cancel=false"},
        {SearchVersion::Two, R"({"path":"@/odd/inside"})",
         "0 entries 0 bytes finished=true cancel=false exist=false"},
        {SearchVersion::Two, R"({"path":"@/odd","pattern":"^k"})", "finished=true cancel=false exist=false"},
        {SearchVersion::One, R"({"path":"@/badname"})",
         "0 entries 0 bytes finished=true cancel=false exist=false"},
        {SearchVersion::Two, R"({"path":"@/badname"})",
         "0 entries 0 bytes finished=true cancel=false exist=false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        const std::wstring text = Search(c.version, c.param);
        const Listing listing = Read(text);
        if (c.totals.rfind("finished", 0) == 0) // where the walk stops depends on the listing's order
            EXPECT_NE(listing.totals.find(c.totals), std::string::npos) << listing.totals;
        else
            EXPECT_EQ(listing.totals, c.totals);
        EXPECT_EQ(text.find(L"\"totalSize\":0,"), std::wstring::npos) << "measured before the walk";
    }
}

// A monotonic clock that moves one second each time it is read.
std::atomic<int> g_clockReads{0};

CTolvClock::SteadyTime SteppingClock()
{
    return CTolvClock::SteadyTime(std::chrono::hours(1) + std::chrono::seconds(g_clockReads++));
}

class SearchInterimTest : public AgentSearchCommandsTest {
protected:
    void SetUp() override
    {
        AgentSearchCommandsTest::SetUp();
        fs::create_directories(d + "/many");
        for (int i = 0; i < 40; ++i)
            WriteWholeFile(d + "/many/f" + std::to_string(i), "x");
        g_clockReads = 0;
        CTolvClock::SetSteadySource(&SteppingClock);
    }
    void TearDown() override { CTolvClock::SetSteadySource(nullptr); }

    // Runs the search; the sizes of the interim lists, and the final result.
    std::vector<std::size_t> Run(SearchVersion version,
                                 const std::vector<std::pair<bool, std::wstring>>& answers, Listing& final)
    {
        std::vector<std::size_t> sizes;
        std::set<std::string> seen;
        const InterimDelivery delivery = [&](const std::wstring& result, std::wstring& answer) {
            const Listing interim = Read(result);
            EXPECT_EQ(interim.totals.find("cancel"), std::string::npos);
            EXPECT_NE(interim.totals.find("finished=false"), std::string::npos);
            sizes.push_back(interim.entries.size());
            seen.insert(interim.entries.begin(), interim.entries.end());
            const auto& reply = answers[std::min(sizes.size(), answers.size()) - 1];
            answer = reply.second;
            return reply.first;
        };
        final = Read(RunFileSearch(version, ReadSearchRequest(Param(R"({"path":"@/many"})")), &delivery));
        seen.insert(final.entries.begin(), final.entries.end());
        EXPECT_EQ(seen.size(), std::stoul(final.totals)); // every entry sent once
        return sizes;
    }
};

TEST_F(SearchInterimTest, IntervalsGrowToFiveSecondsForVersionOne)
{
    Listing final;
    EXPECT_EQ(Run(SearchVersion::One, {{true, L"TRUE"}}, final),
              (std::vector<std::size_t>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5, 5}));
    EXPECT_EQ(final.totals, "40 entries 40 bytes finished=true cancel=false");
    EXPECT_TRUE(final.entries.empty());
}

TEST_F(SearchInterimTest, VersionTwoSendsEveryFiveSecondsUntilTheAnswerIsNotTrue)
{
    const struct {
        std::vector<std::pair<bool, std::wstring>> answers;
        std::vector<std::size_t> sizes;
        std::string totals;
    } cases[] = {
        {{{true, L"true"}}, {5, 5, 5, 5, 5, 5, 5, 5}, "40 entries 40 bytes finished=true cancel=false"},
        {{{true, L"True"}, {true, L""}}, {5, 5}, "10 entries 10 bytes finished=true cancel=true"},
        {{{true, L"tRUE"}, {true, L"false"}}, {5, 5}, "10 entries 10 bytes finished=true cancel=true"},
        {{{false, L"true"}}, {5}, "5 entries 5 bytes finished=true cancel=true"},
    };
    for (const auto& c : cases) {
        g_clockReads = 0;
        Listing final;
        EXPECT_EQ(Run(SearchVersion::Two, c.answers, final), c.sizes);
        EXPECT_EQ(final.totals, c.totals);
        EXPECT_TRUE(final.entries.empty());
    }
}

TEST_F(AgentSearchCommandsTest, HttpSearchesReadTheirOwnParam)
{
    std::wstring uuid;
    std::string reply;
    EXPECT_FALSE(RunHttpFileSearch(SearchVersion::One, L"fileSearchV1", L"{not json", uuid, reply));
    EXPECT_TRUE(RunHttpFileSearch(SearchVersion::One, L"fileSearchV1",
                                  L"{\"uuid\":\"u-1\",\"action\":\"fileSearchV2\",\"path\":\"/\"}", uuid,
                                  reply));
    EXPECT_EQ(uuid, L"u-1");
    EXPECT_EQ(reply, SEARCH_DEFAULT_TEXT);
    const std::wstring param =
        Utf8ToWide(R"({"uuid":"u-2","action":"fileSearchV2","pattern":"inner","path":")" + s + R"("})");
    EXPECT_TRUE(RunHttpFileSearch(SearchVersion::Two, L"fileSearchV2", param, uuid, reply));
    EXPECT_EQ(uuid, L"u-2");
    const Listing listing = Read(Utf8ToWide(reply));
    EXPECT_EQ(listing.entries, (Names{"inner.txt:6:file"}));
    EXPECT_EQ(listing.totals, "1 entries 6 bytes finished=true cancel=false");
}

} // namespace
