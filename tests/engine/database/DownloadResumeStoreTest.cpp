// The download-resume store: resume maps pinned as the compact JSON text
// that the removals find rows by.
#include "tests/engine/database/DatabaseTestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <string>
#include <vector>

#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"

namespace tolv::test {
namespace {

const std::string kDomain = "https://d.example/page";

// A plain function, since the clock takes its address. One minute before midnight, a time shifted
// forward by an hour would be stored as 20260308 instead of the expected 20260307.
boost::posix_time::ptime FixedResumeTime()
{
    return boost::posix_time::time_from_string("2026-03-07 23:59:00");
}

class DownloadResumeStoreTest : public DatabaseTest {
protected:
    // The clock is fixed before anything is stored, because the expected entries contain its date.
    // The downloads folder has to exist as well: the lookup tests put partial files in it, and
    // whether such a file is present decides which entry is offered.
    void SetUp() override
    {
        DatabaseTest::SetUp();
        CTolvClock::SetLocalSource(&FixedResumeTime);
        ASSERT_TRUE(manager->CreateTable());
        downloads = databaseFolder.file("dl");
        boost::filesystem::create_directories(downloads);
    }
    // The clock's source is set through a static call, so it does not end with the fixture. Left
    // in place, it would give later tests in the same process the fixed date.
    void TearDown() override
    {
        CTolvClock::SetLocalSource(nullptr);
        DatabaseTest::TearDown();
    }

    // Every file made here has the same name, size and folder, so all of them share one row of the
    // store. The unique id and the temporary name are what tell their entries apart.
    std::shared_ptr<CDownloadFileInfo> File(const std::string& uniqueId, const std::wstring& temporaryName)
    {
        auto file = std::make_shared<CDownloadFileInfo>();
        file->SetUniqueId(uniqueId);
        file->SetRowId("row-" + uniqueId);
        file->SetFileName(L"report.bin");
        file->SetFileSize(1024);
        file->SetDownloadPath(Utf8ToWide(downloads));
        file->SetTolvaneFileName(temporaryName);
        return file;
    }

    std::string Key() const { return kDomain + "-report.bin-" + downloads + "-1024"; }
    std::string Temporary(const std::string& name) const { return downloads + "/" + name; }

    // One entry as the store writes it.
    std::string Entry(const std::string& name, const std::string& transferId,
                      const std::string& uniqueId) const
    {
        // The tests compare whole maps as text, so the member order and the absence of spaces
        // matter. The temporary path appears twice, as the entry's key and inside it. It is not
        // escaped here, so this helper fits names without quotes or backslashes.
        const std::string path = Temporary(name);
        return "\"" + path + "\":{\"transferId\":\"" + transferId + "\",\"uniqueId\":\"" + uniqueId +
               "\",\"rowId\":\"row-" + uniqueId + "\",\"tolvaneFilePath\":\"" + path +
               "\",\"insertTime\":\"20260307\"}";
    }

    // Writes a map past the manager, replacing the row if there is one. The date 20250101 differs
    // from the fixed clock, so a test can see whether a later insert changed it. Key and map are
    // placed between single quotes and must not contain one.
    void StoreMap(const std::string& key, const std::string& map)
    {
        ExecuteOnStore(GlobalFile("downloadResumeFileInfo"),
                       "REPLACE INTO downloadResumeFileInfo_table (uuid, value, insertTime) VALUES ('" + key +
                           "', '" + map + "', 20250101);");
    }

    // "(no row)" keeps a removed row apart from one that holds an empty map, since the store is
    // expected to delete a row when its last entry goes.
    std::string StoredMap(const std::string& key)
    {
        SqliteRows rows =
            QueryStore(GlobalFile("downloadResumeFileInfo"),
                       "SELECT value FROM downloadResumeFileInfo_table WHERE uuid = '" + key + "';");
        return rows.rows.empty() ? "(no row)" : rows.rows[0][0].value_or("NULL");
    }

    std::string downloads;
};

// Also covers a stored value that is not JSON: the insert starts a new map instead of failing.
TEST_F(DownloadResumeStoreTest, InsertAppendsAndReplacesAnEntryAtTheEnd)
{
    ASSERT_TRUE(manager->InsertDownloadResumeFileInfo("t1", kDomain, File("u1", L"a.tlv0")));
    ASSERT_TRUE(manager->InsertDownloadResumeFileInfo("t2", kDomain, File("u2", L"b.tlv0")));
    ASSERT_TRUE(manager->InsertDownloadResumeFileInfo("t3", kDomain, File("u3", L"c.tlv0")));
    EXPECT_EQ(StoredMap(Key()), "{" + Entry("a.tlv0", "t1", "u1") + "," + Entry("b.tlv0", "t2", "u2") + "," +
                                    Entry("c.tlv0", "t3", "u3") + "}");
    // The last member takes the replaced one's place; the new one goes last.
    ASSERT_TRUE(manager->InsertDownloadResumeFileInfo("t4", kDomain, File("u4", L"a.tlv0")));
    // Traced: from a, b, c the old entry a is removed by moving c into its place, which gives c,
    // b; the new a is then appended, which gives c, b, a.
    EXPECT_EQ(StoredMap(Key()), "{" + Entry("c.tlv0", "t3", "u3") + "," + Entry("b.tlv0", "t2", "u2") + "," +
                                    Entry("a.tlv0", "t4", "u4") + "}");
    // The query needs no condition, because all the inserts so far went into the same row.
    EXPECT_EQ(QueryValue(GlobalFile("downloadResumeFileInfo"),
                         "SELECT insertTime FROM downloadResumeFileInfo_table;"),
              "20260307");
    StoreMap(Key(), "not json");
    ASSERT_TRUE(manager->InsertDownloadResumeFileInfo("t5", kDomain, File("u5", L"e.tlv0")));
    EXPECT_EQ(StoredMap(Key()), "{" + Entry("e.tlv0", "t5", "u5") + "}");
    EXPECT_EQ(QueryValue(GlobalFile("downloadResumeFileInfo"),
                         "SELECT insertTime FROM downloadResumeFileInfo_table;"),
              "20250101"); // the row's own date is its first insert's
}

// A, B and C in this order, only C's temporary file left: A goes, C takes
// its place and is chosen at once; B is not examined.
TEST_F(DownloadResumeStoreTest, LookupDropsVanishedEntriesUpToTheChosenOne)
{
    WriteWholeFile(Temporary("c.tlv0"), "partial");
    StoreMap(Key(), "{" + Entry("a.tlv0", "ta", "ua") + "," + Entry("b.tlv0", "tb", "ub") + "," +
                        Entry("c.tlv0", "tc", "uc") + "}");
    auto list = std::make_shared<CFileInfoList>();
    std::string transferId;
    std::string rowId;
    ASSERT_TRUE(
        manager->GetResumeDownloadFileInfo(kDomain, list, File("mine", L"new.tlv0"), transferId, rowId));
    // The returned ids come from the chosen entry, not from the file that asked, so the caller
    // learns which earlier transfer and row to continue.
    EXPECT_EQ(transferId, "tc");
    EXPECT_EQ(rowId, "row-uc");
    // The shortened map is written back although the lookup succeeded. The entry b stays, even
    // though its file is missing too, because the search ended at c.
    EXPECT_EQ(StoredMap(Key()), "{" + Entry("c.tlv0", "tc", "uc") + "," + Entry("b.tlv0", "tb", "ub") + "}");

    // Every file gone: nothing chosen and the row goes.
    boost::filesystem::remove(Temporary("c.tlv0"));
    // A marker value: a lookup that finds nothing must leave the caller's ids untouched. Here c is
    // dropped, b moves up and is dropped as well, and the empty map takes its row with it.
    transferId = "kept";
    EXPECT_FALSE(
        manager->GetResumeDownloadFileInfo(kDomain, list, File("mine", L"new.tlv0"), transferId, rowId));
    EXPECT_EQ(transferId, "kept");
    EXPECT_EQ(StoredMap(Key()), "(no row)");
    EXPECT_FALSE(
        manager->GetResumeDownloadFileInfo(kDomain, list, File("mine", L"new.tlv0"), transferId, rowId));
}

// An entry whose unique id belongs to another file of the same list is not offered, even when its
// partial file exists. Otherwise two files of one transfer could continue the same partial file.
TEST_F(DownloadResumeStoreTest, LookupPassesOverOtherFilesOfTheList)
{
    WriteWholeFile(Temporary("a.tlv0"), "partial");
    const std::string map = "{" + Entry("a.tlv0", "ta", "sibling") + "}";
    StoreMap(Key(), map);
    auto list = std::make_shared<CFileInfoList>();
    list->InsertFileInfoFromDb(File("sibling", L"s.tlv0"));
    std::string transferId = "kept";
    std::string rowId = "kept";
    EXPECT_FALSE(
        manager->GetResumeDownloadFileInfo(kDomain, list, File("mine", L"n.tlv0"), transferId, rowId));
    EXPECT_EQ(transferId, "kept");
    EXPECT_EQ(rowId, "kept");
    EXPECT_EQ(StoredMap(Key()), map); // nothing vanished: nothing written

    // With an empty list the same entry is offered, so it was the list that held it back before.
    ASSERT_TRUE(manager->GetResumeDownloadFileInfo(kDomain, std::make_shared<CFileInfoList>(),
                                                   File("mine", L"n.tlv0"), transferId, rowId));
    EXPECT_EQ(transferId, "ta");
    // Here the asking file is the sibling itself. Being in the list does not block a file from its
    // own entry.
    ASSERT_TRUE(
        manager->GetResumeDownloadFileInfo(kDomain, list, File("sibling", L"n.tlv0"), transferId, rowId));
}

// A partial file that another download still writes is passed over: its
// entry stays, and the next entry whose file is there is offered.
TEST_F(DownloadResumeStoreTest, LookupPassesOverPartialFilesItIsToldToAndKeepsThem)
{
    // Both partial files exist, so neither entry is dropped as vanished and just the callback
    // decides between them.
    WriteWholeFile(Temporary("a.tlv0"), "partial");
    WriteWholeFile(Temporary("b.tlv0"), "partial");
    const std::string map = "{" + Entry("a.tlv0", "ta", "ua") + "," + Entry("b.tlv0", "tb", "ub") + "}";
    StoreMap(Key(), map);
    const auto list = std::make_shared<CFileInfoList>();
    std::vector<std::string> asked;
    const auto writtenElsewhere = [&](const std::string& path) {
        asked.push_back(path);
        return path == Temporary("a.tlv0");
    };
    std::string transferId;
    std::string rowId;
    ASSERT_TRUE(manager->GetResumeDownloadFileInfo(kDomain, list, File("mine", L"n.tlv0"), transferId, rowId,
                                                   writtenElsewhere));
    EXPECT_EQ(transferId, "tb");
    EXPECT_EQ(rowId, "row-ub");
    // The callback is asked once per entry, in the map's order, and gets the full temporary path.
    EXPECT_EQ(asked, (std::vector<std::string>{Temporary("a.tlv0"), Temporary("b.tlv0")}));
    EXPECT_EQ(StoredMap(Key()), map);

    // Every file passed over: none is offered, and none goes.
    transferId = "kept";
    // A callback that accepts every path leaves no candidate. The map must still be unchanged,
    // because passed-over files exist and may be wanted later.
    EXPECT_FALSE(manager->GetResumeDownloadFileInfo(kDomain, list, File("mine", L"n.tlv0"), transferId, rowId,
                                                    [](const std::string&) { return true; }));
    EXPECT_EQ(transferId, "kept");
    EXPECT_EQ(StoredMap(Key()), map);
}

TEST_F(DownloadResumeStoreTest, RemovalByTransferMatchesTheExactId)
{
    const std::string other = kDomain + "-other.bin-" + downloads + "-1";
    const std::string third = kDomain + "-third.bin-" + downloads + "-1";
    // The two t1 entries stand first and last on purpose. Removing a moves c into the first place,
    // so that place has to be examined again; stepping on at once would leave c behind.
    StoreMap(Key(), "{" + Entry("a.tlv0", "t1", "u1") + "," + Entry("b.tlv0", "t2", "u2") + "," +
                        Entry("c.tlv0", "t1", "u3") + "}");
    StoreMap(other, "{" + Entry("d.tlv0", "t1", "u4") + "}");
    // SQLite's LIKE ignores case for ASCII letters, so a search for t1 also hits this row. The id
    // inside the parsed entry has to be compared exactly before it is removed.
    StoreMap(third, "{" + Entry("e.tlv0", "T1", "u5") + "}"); // matches LIKE, not the id

    EXPECT_TRUE(manager->RemoveDownloadResumeFileInfo(std::string("t1")));
    EXPECT_EQ(StoredMap(Key()), "{" + Entry("b.tlv0", "t2", "u2") + "}");
    EXPECT_EQ(StoredMap(other), "(no row)");
    EXPECT_EQ(StoredMap(third), "{" + Entry("e.tlv0", "T1", "u5") + "}");

    // Wildcards in an id match themselves only.
    StoreMap(other, "{" + Entry("d.tlv0", "tx9", "u4") + "}");
    // As a LIKE pattern, "t_9" would match "tx9" and "%" would match every id. Both must find
    // nothing here.
    EXPECT_FALSE(manager->RemoveDownloadResumeFileInfo(std::string("t_9")));
    EXPECT_FALSE(manager->RemoveDownloadResumeFileInfo(std::string("%")));
    // The opposite case: an id that itself contains both wildcards must still be found, so they
    // have to be escaped rather than rejected.
    StoreMap(other, "{" + Entry("d.tlv0", "50%_done", "u4") + "}");
    EXPECT_TRUE(manager->RemoveDownloadResumeFileInfo(std::string("50%_done")));
    EXPECT_EQ(StoredMap(other), "(no row)");
    EXPECT_FALSE(manager->RemoveDownloadResumeFileInfo(std::string("never")));
}

TEST_F(DownloadResumeStoreTest, RemovalByTemporaryFileKeepsTheOwnersEntry)
{
    StoreMap(Key(), "{" + Entry("a.tlv0", "t1", "u1") + "," + Entry("b.tlv0", "t2", "u2") + "}");
    const std::wstring pathA = Utf8ToWide(Temporary("a.tlv0"));
    // The entry belongs to u1 and therefore stays, yet the call answers true. The result says that
    // an entry for this path was found, not that something was removed.
    EXPECT_TRUE(manager->RemoveDownloadResumeFileInfo(pathA, "u1"));
    EXPECT_EQ(StoredMap(Key()), "{" + Entry("a.tlv0", "t1", "u1") + "," + Entry("b.tlv0", "t2", "u2") + "}");
    EXPECT_TRUE(manager->RemoveDownloadResumeFileInfo(pathA, "another file"));
    EXPECT_EQ(StoredMap(Key()), "{" + Entry("b.tlv0", "t2", "u2") + "}");
    EXPECT_TRUE(manager->RemoveDownloadResumeFileInfo(Utf8ToWide(Temporary("b.tlv0")), ""));
    EXPECT_EQ(StoredMap(Key()), "(no row)");
    EXPECT_FALSE(manager->RemoveDownloadResumeFileInfo(pathA, ""));
}

// Paths with a quote or a backslash are found as the JSON text writes them.
TEST_F(DownloadResumeStoreTest, RemovalFindsPathsWithQuotesAndBackslashes)
{
    // In the JSON text a quote is written as \" and a backslash as \\, so the stored path differs
    // from the real one. The search must use the written form and then escape the LIKE wildcards
    // as well, which the third name checks.
    for (const std::wstring name : {L"say \"hi\".tlv0", L"back\\slash.tlv0", L"100%_x.tlv0"}) {
        SCOPED_TRACE(WideToUtf8(name));
        ASSERT_TRUE(manager->InsertDownloadResumeFileInfo("t", kDomain, File("u", name)));
        const std::wstring path = Utf8ToWide(downloads) + L"/" + name;
        EXPECT_TRUE(manager->RemoveDownloadResumeFileInfo(path, ""));
        EXPECT_EQ(StoredMap(Key()), "(no row)");
    }
    ASSERT_TRUE(manager->InsertDownloadResumeFileInfo("t", kDomain, File("u", L"plain.tlv0")));
    // "plai_" would match "plain" if the underscore were taken as a wildcard.
    EXPECT_FALSE(manager->RemoveDownloadResumeFileInfo(Utf8ToWide(downloads) + L"/plai_.tlv0", ""));
}

// Several partial files at once leave the maps as removing them one by one
// does: every map that names one loses its entry (an entry without a unique
// id stays), a map left empty loses its row, other entries stay.
TEST_F(DownloadResumeStoreTest, RemovalOfSeveralPartialFilesAtOnceIsRemovalOneByOne)
{
    StoreMap(Key(), "{" + Entry("a.tlv0", "t1", "u1") + "," + Entry("b.tlv0", "t2", "u2") + "," +
                        Entry("c.tlv0", "t3", "u3") + "}");
    StoreMap("other", "{" + Entry("b.tlv0", "t4", "u4") + "," + Entry("d.tlv0", "t5", "") + "}");
    StoreMap("third", "{" + Entry("a.tlv0", "t6", "u6") + "}");
    // The last path is in no map. It does not spoil the result, which is true as soon as another
    // path is found.
    EXPECT_TRUE(manager->RemoveDownloadResumeFileInfos(
        {Utf8ToWide(Temporary("a.tlv0")), Utf8ToWide(Temporary("b.tlv0")), Utf8ToWide(Temporary("d.tlv0")),
         Utf8ToWide(Temporary("none.tlv0"))}));
    EXPECT_EQ(StoredMap(Key()), "{" + Entry("c.tlv0", "t3", "u3") + "}");
    EXPECT_EQ(StoredMap("other"), "{" + Entry("d.tlv0", "t5", "") + "}");
    EXPECT_EQ(StoredMap("third"), "(no row)");
    EXPECT_FALSE(manager->RemoveDownloadResumeFileInfos({Utf8ToWide(Temporary("none.tlv0"))}));

    // A map written with spaces loses its entry too; a path that a map
    // shows only inside another entry names no entry of its own there.
    const std::string named = Entry("e.tlv0", "t7", "u7");
    // Splits the entry at its first colon, the one between key and value, and puts spaces around
    // it. A search for the key with the colon right behind it would miss this map.
    StoreMap("spaced",
             "{ " + named.substr(0, named.find(':')) + " : " + named.substr(named.find(':') + 1) + " }");
    // The path g appears as a note inside the entry of f. A text search finds the row, but the
    // parsed map has no key g, so the row must stay exactly as written.
    const std::string inside = "{\"" + Temporary("f.tlv0") +
                               "\":{\"transferId\":\"t8\",\"uniqueId\":\"u8\"," + "\"note\":\"" +
                               Temporary("g.tlv0") + "\"}}";
    StoreMap("inside", inside);
    EXPECT_TRUE(manager->RemoveDownloadResumeFileInfos(
        {Utf8ToWide(Temporary("e.tlv0")), Utf8ToWide(Temporary("g.tlv0"))}));
    EXPECT_EQ(StoredMap("spaced"), "(no row)");
    EXPECT_EQ(StoredMap("inside"), inside);

    std::vector<std::wstring> paths;
    for (const std::wstring name : {L"say \"hi\".tlv0", L"back\\slash.tlv0", L"100%_x.tlv0"}) {
        ASSERT_TRUE(manager->InsertDownloadResumeFileInfo("t", kDomain, File("u", name)));
        paths.push_back(Utf8ToWide(downloads) + L"/" + name);
    }
    // The entry c is still in the map from the first part of this test. The row can disappear only
    // if it is removed together with the three special names.
    paths.push_back(Utf8ToWide(Temporary("c.tlv0")));
    EXPECT_TRUE(manager->RemoveDownloadResumeFileInfos(paths));
    EXPECT_EQ(StoredMap(Key()), "(no row)");
}

// An insert that cannot read the current map writes nothing, so it never
// replaces other transfers' entries with its own.
TEST_F(DownloadResumeStoreTest, InsertWithoutTheCurrentMapWritesNothing)
{
    // Makes the read fail while it runs. The view stands in for the table, and for a row with a
    // value it computes abs() of the smallest 64-bit integer, which SQLite reports as an integer
    // overflow. The names still exist, so the statement itself can be prepared.
    ExecuteOnStore(GlobalFile("downloadResumeFileInfo"),
                   "ALTER TABLE downloadResumeFileInfo_table RENAME TO kept;"
                   "CREATE VIEW downloadResumeFileInfo_table AS SELECT uuid, "
                   "CASE WHEN value IS NULL THEN value ELSE abs(-9223372036854775808) END AS value, "
                   "insertTime FROM kept;");
    // The row goes into the renamed table, since a plain view takes no inserts. It has to be there
    // with a value: without a row the read would simply find nothing and succeed.
    ExecuteOnStore(GlobalFile("downloadResumeFileInfo"),
                   "INSERT INTO kept (uuid, value) VALUES ('" + Key() + "', '{}');");
    EXPECT_FALSE(manager->InsertDownloadResumeFileInfo("t2", kDomain, File("u2", L"b.tlv0")));
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("SELECT value FROM downloadResumeFileInfo_table"), std::string::npos) << log;
    // An insert into the view would fail and be logged with its text. That the text is missing
    // shows that the insert was not tried, rather than tried and refused.
    EXPECT_EQ(log.find("INSERT INTO downloadResumeFileInfo_table"), std::string::npos) << log;
}

// This manager has been given no folder and has created no table, so each call has to answer with
// its failure value. The lookup does so even with a null list.
TEST_F(DownloadResumeStoreTest, ClosedStoreAnswersFalse)
{
    CTransferInfoDBManager closed;
    std::string transferId;
    std::string rowId;
    EXPECT_FALSE(closed.InsertDownloadResumeFileInfo("t", kDomain, File("u", L"a.tlv0")));
    EXPECT_FALSE(closed.GetResumeDownloadFileInfo(kDomain, nullptr, File("u", L"a.tlv0"), transferId, rowId));
    EXPECT_FALSE(closed.RemoveDownloadResumeFileInfo(std::string("t")));
    EXPECT_EQ(closed.GetResumeDownloadFileInfo(kDomain, File("u", L"a.tlv0")), "");
}

} // namespace
} // namespace tolv::test
