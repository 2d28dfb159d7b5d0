// Stored transfer requests, their flags and duplicate-file answers in the
// base store "transferInfo".
#include "tests/engine/database/DatabaseTestSupport.h"

#include "common/constants/RequestStorageKeys.h"
#include "common/util/TextConversion.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/TransferInfoStorage.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"
#include "tests/engine/records/RequestRecordFixtures.h"

namespace tolv::test {
namespace {

// Default id for both Filled and Cell, so a test that passes no id writes and reads the same row.
// It also goes into EncryptText, which makes the stored cipher texts depend on it.
const std::string kRequestStoreId = "5c1f0e7a-9b2d-4e36-a8f1-0d9c8b7a6e54";

// The tests work from two sides: they call the manager, and they read or change its SQLite file
// with their own SQL. A mistake made alike in writing and reading would pass a plain round trip,
// but it shows up in the cells read directly.
class RequestStoreTest : public DatabaseTest {
protected:
    // The base fixture has to come first, because it provides the manager used on the next line. A
    // failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against missing
    // tables.
    void SetUp() override
    {
        DatabaseTest::SetUp();
        ASSERT_TRUE(manager->CreateTable());
    }

    std::string BaseFile() const { return GlobalFile("transferInfo"); }

    // Column, table and id are pasted into the SQL as they are. That lets a caller pass an
    // expression as the column, such as typeof(limitRate), but an id must not contain a single
    // quote. The answer is text even for numbers, and a NULL cell reads as the word NULL.
    std::string Cell(const std::string& table, const std::string& column,
                     const std::string& id = kRequestStoreId)
    {
        return QueryValue(BaseFile(),
                          "SELECT " + column + " FROM " + table + " WHERE transferId = '" + id + "';");
    }

    // Builds a record of the asked class with the fixture's values. The branch is chosen at
    // compile time: with a plain if, the calls for CTransferInfo would also have to compile for
    // CTransferBaseInfo. CTransferDownloadInfo derives from CTransferInfo and so gets the added
    // fields too.
    template <typename Record> std::shared_ptr<Record> Filled(const std::string& id = kRequestStoreId)
    {
        auto record = std::make_shared<Record>(id);
        FillBaseFields(*record);
        if constexpr (std::is_base_of_v<CTransferInfo, Record>) {
            FillAddedFields(*record);
            record->SetRequestParams(L"{\"files\":[{\"path\":\"/srv/a\"}],\"retryCount\":3}");
        }
        return record;
    }
};

// Compares cell by cell in column order. The size check must be an ASSERT, since the loop indexes
// both rows by the expected length. It leaves just this helper, so the calling test goes on after
// a mismatch.
void ExpectSameRows(const StoredRow& expected, const StoredRow& actual)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].name, expected[i].name);
        EXPECT_EQ(actual[i].value, expected[i].value) << expected[i].name;
    }
}

TEST_F(RequestStoreTest, EveryKindTheStoreRebuildsSurvivesWithEveryField)
{
    auto base = Filled<CTransferBaseInfo>("kind-0");
    EXPECT_FALSE(manager->InsertTransferInfo(base)); // kind 0 has no request-table row
    // The false from the insert does not mean that nothing was stored: the base row is there and
    // is enough to rebuild a record of kind 0.
    auto restoredBase = manager->GetTransferInfo("kind-0");
    ASSERT_NE(restoredBase, nullptr);
    EXPECT_EQ(restoredBase->GetTransferInfoType(), TRANSFER_INFO_TYPE_BASE);
    ExpectSameRows(MakeStoredBaseRow(*base), MakeStoredBaseRow(*restoredBase));

    std::shared_ptr<CTransferInfo> originals[] = {Filled<CTransferInfo>("kind-1"),
                                                  Filled<CTransferDownloadInfo>("kind-2")};
    for (const auto& original : originals) {
        SCOPED_TRACE(original->GetTransferId());
        EXPECT_TRUE(manager->InsertTransferInfo(original));
        auto restored =
            std::dynamic_pointer_cast<CTransferInfo>(manager->GetTransferInfo(original->GetTransferId()));
        ASSERT_NE(restored, nullptr);
        EXPECT_EQ(restored->GetTransferInfoType(), original->GetTransferInfoType());
        // The rebuilt record loads its request text again, as the original
        // does here.
        if (auto download = std::dynamic_pointer_cast<CTransferDownloadInfo>(original)) {
            download->LoadFromParams();
        } else {
            // Loading waits until after the insert, so the store received the record with its
            // request text not yet loaded. Without this step a loaded record would be compared
            // with one that is not.
            original->LoadFromParams();
        }
        ExpectSameRows(MakeStoredBaseRow(*original), MakeStoredBaseRow(*restored));
        ExpectSameRows(MakeStoredAddedRow(*original), MakeStoredAddedRow(*restored));
        // Equal rows alone would also be found if a field were empty on both sides, so one value
        // is checked against a literal.
        EXPECT_EQ(restored->GetTrayUserName(), L"kim");
    }
    // The loop's cast to CTransferInfo also succeeds for a download record rebuilt as its parent
    // class, so the exact class of kind 2 needs a check of its own.
    EXPECT_NE(std::dynamic_pointer_cast<CTransferDownloadInfo>(manager->GetTransferInfo("kind-2")), nullptr);
    EXPECT_EQ(ErrorLog(), "");
}

// For page records a false from InsertTransferInfo goes with a stored base row: HasTransferId
// finds the id, while GetTransferInfo gives null. Code that uses these calls must not read the
// null as an unknown id.
TEST_F(RequestStoreTest, PageKindsStoreTheBaseRowOnlyAndAreNotRebuilt)
{
    std::shared_ptr<CTransferBaseInfo> pages[] = {
        std::make_shared<CWebpageTransferInfo>("page-up"),
        std::make_shared<CWebpageDownloadTransferInfo>("page-down")};
    for (const auto& page : pages) {
        EXPECT_FALSE(manager->InsertTransferInfo(page));
        EXPECT_TRUE(manager->HasTransferId(page->GetTransferId()));
        EXPECT_EQ(manager->GetTransferInfo(page->GetTransferId()), nullptr);
    }
    EXPECT_EQ(QueryValue(BaseFile(), "SELECT count(*) FROM transferInfo_table;"), "0");
}

// Encrypted columns hold the manager's (and the record's) stored form, never
// the value; number and flag columns hold integers.
TEST_F(RequestStoreTest, StoredFormsAreEncryptedTextsAndIntegers)
{
    auto record = Filled<CTransferInfo>();
    ASSERT_TRUE(record->LoadFromParams()); // the request document, stored as "jsonRequestParams"
    // Filled a second time after loading, so that the fixture's values stand whatever the load
    // wrote into the record.
    FillBaseFields(*record);
    FillAddedFields(*record);
    ASSERT_TRUE(manager->InsertTransferInfo(record));
    // The expected plain texts come from the record's getters and not from literals, so the table
    // follows the fixture. The cookie and referer getters return UTF-8 and are widened to fit the
    // common type.
    const struct {
        const char* table;
        const char* column;
        std::wstring value;
    } encrypted[] = {
        {"transferBaseInfo_table", "rootPath", record->GetRootPath()},
        {"transferBaseInfo_table", "inputDir", record->GetInputDir()},
        {"transferBaseInfo_table", "requestParams", record->GetRequestParamse()},
        {"transferBaseInfo_table", "callbackExecute", record->GetCallbackExecute()},
        {"transferBaseInfo_table", "nPass", record->GetNetworkPassword()},
        {"transferBaseInfo_table", "cookie", Utf8ToWide(record->GetCookie())},
        {"transferBaseInfo_table", "customHeader", record->GetCustomHeaderToString()},
        {"transferBaseInfo_table", "userName", record->GetTrayUserName()},
        {"transferBaseInfo_table", "referer", Utf8ToWide(record->GetReferer())},
        {"transferInfo_table", "jsonRequestParams", record->GetJsonRequestParamsToString()},
        {"transferInfo_table", "lastFolderMonitoringUrl", record->GetLastFolderMonitoringUrl()},
    };
    for (const auto& c : encrypted) {
        const std::string stored = Cell(c.table, c.column);
        // This comparison works because EncryptText gives the same result for the same id and
        // text. A random part in the cipher text would break it. The manager's and the record's
        // versions must also agree with each other, as the next check shows.
        EXPECT_EQ(stored, CTransferInfoDBManager::EncryptText(kRequestStoreId, c.value)) << c.column;
        EXPECT_EQ(stored, CTransferBaseInfo::EncryptText(kRequestStoreId, c.value)) << c.column;
        // Each listed field needs a value that is not empty: searching for an empty string
        // succeeds at position 0, and the check would fail.
        EXPECT_EQ(stored.find(WideToUtf8(c.value)), std::string::npos) << c.column;
    }
    // In SQLite, joining with || gives NULL as soon as one part is NULL. quote() turns a NULL cell
    // into the word NULL, so one missing value cannot hide the other columns from the two searches
    // below.
    const std::string raw =
        QueryValue(BaseFile(), "SELECT group_concat(quote(rootPath) || quote(savePath) || "
                               "quote(monitorServer) || quote(cookie)) FROM transferBaseInfo_table;");
    EXPECT_EQ(raw.find("srv"), std::string::npos);
    EXPECT_EQ(raw.find("example"), std::string::npos);

    for (const char* column :
         {"transferInfoType", "isStopRetry", "socketTimeoutBytes", "limitRate", "sliceSize"}) {
        // Cell receives the whole expression, for example typeof(limitRate), and so returns the
        // storage class of the value and not the value itself.
        EXPECT_EQ(Cell("transferBaseInfo_table", "typeof(" + std::string(column) + ")"), "integer") << column;
    }
    EXPECT_EQ(Cell("transferInfo_table", "typeof(mergeTransfer)"), "integer");
    EXPECT_EQ(Cell("transferBaseInfo_table", "socketTimeoutBytes"), "-1"); // 2^64 - 1 kept as its bits
    // Times are kept as text with an English month name and six digits of fraction, so a quarter
    // second reads .250000. Such text does not sort by time: 2026-Apr comes before 2026-Mar.
    EXPECT_EQ(Cell("transferBaseInfo_table", "firstTransferTime"), "2026-Mar-07 14:05:09.250000");
    EXPECT_EQ(Cell("transferBaseInfo_table", "action"), "upload");
}

TEST_F(RequestStoreTest, StoringAgainReplacesTheBaseRowAndKeepsTheFinishFlag)
{
    auto record = Filled<CTransferDownloadInfo>();
    ASSERT_TRUE(manager->InsertTransferInfo(record));
    // With a bool, these methods write the flag and return whether the write succeeded; with the
    // id alone, they return the flag. The next line therefore expects true although it stores
    // false.
    ASSERT_TRUE(manager->IsFinishAddDownloadFile(kRequestStoreId, true));
    ASSERT_TRUE(manager->IsStopRetry(kRequestStoreId, false));
    record->SetRetryTransferCount(999999);
    record->SetAction(L"second");
    ASSERT_TRUE(manager->InsertTransferInfo(record));
    EXPECT_EQ(QueryValue(BaseFile(), "SELECT count(*) FROM transferBaseInfo_table;"), "1");
    EXPECT_EQ(Cell("transferBaseInfo_table", "retryTransferCount"), "999999");
    EXPECT_EQ(Cell("transferBaseInfo_table", "action"), "second");
    EXPECT_EQ(Cell("transferBaseInfo_table", "isStopRetry"), "1"); // the record's own flag again
    // The finish flag is a column of transferInfo_table, not of the base row. Storing the record
    // again overwrites the base row's flags with the record's own but must leave this one alone,
    // or a finished file list would look unfinished.
    EXPECT_TRUE(manager->IsFinishAddDownloadFile(kRequestStoreId));
}

// Both rows or neither: a request-table write that fails leaves the store
// as it was before the call.
TEST_F(RequestStoreTest, FailedSecondWriteLeavesTheStoreAsItWas)
{
    auto record = Filled<CTransferInfo>();
    record->SetAction(L"first");
    ASSERT_TRUE(manager->InsertTransferInfo(record));
    // The trigger fires on UPDATE, which is how a request row that already exists gets written.
    // RAISE(ABORT) undoes just the statement that failed, so the base row's new action disappears
    // only if the two writes share a transaction that is rolled back.
    ExecuteOnStore(BaseFile(), "CREATE TRIGGER refuse BEFORE UPDATE ON transferInfo_table "
                               "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    record->SetAction(L"second");
    EXPECT_FALSE(manager->InsertTransferInfo(record));
    EXPECT_EQ(Cell("transferBaseInfo_table", "action"), "first");

    // An id not stored before takes the INSERT path, which the first trigger does not touch, so a
    // second trigger is needed. HasTransferId is the right probe afterwards, because a base row
    // alone would make it true.
    auto fresh = Filled<CTransferInfo>("fresh");
    ExecuteOnStore(BaseFile(), "CREATE TRIGGER refuseNew BEFORE INSERT ON transferInfo_table "
                               "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    EXPECT_FALSE(manager->InsertTransferInfo(fresh));
    EXPECT_FALSE(manager->HasTransferId("fresh"));
    // SQLite's own message has to reach the log, not merely the fact that the write failed.
    EXPECT_NE(ErrorLog().find("refused by test"), std::string::npos);
}

TEST_F(RequestStoreTest, FlagsReadTrueOnlyForOne)
{
    ASSERT_TRUE(manager->InsertTransferInfo(Filled<CTransferInfo>()));
    // A stored 2 reads as false, unlike a nonzero number in C++, and so do NULL and the text
    // 'true'. A quoted '1' still counts as set.
    const struct {
        const char* stored;
        bool expected;
    } cases[] = {{"1", true}, {"0", false}, {"2", false}, {"'true'", false}, {"'1'", true}, {"NULL", false}};
    for (const auto& c : cases) {
        // No WHERE clause is needed, since the test stores a single transfer. The values are
        // pasted in as SQL, which is why the text cases carry their own quotes.
        ExecuteOnStore(BaseFile(), std::string("UPDATE transferBaseInfo_table SET isStopRetry = ") +
                                       c.stored + ", isSentFileInfoList = " + c.stored + ";");
        ExecuteOnStore(BaseFile(), std::string("UPDATE transferInfo_table SET finishAddDownloadFiles = ") +
                                       c.stored + ";");
        EXPECT_EQ(manager->IsStopRetry(kRequestStoreId), c.expected) << c.stored;
        EXPECT_EQ(manager->IsSentFileInfoList(kRequestStoreId), c.expected) << c.stored;
        EXPECT_EQ(manager->IsFinishAddDownloadFile(kRequestStoreId), c.expected) << c.stored;
    }
    EXPECT_TRUE(manager->InsertSentFileInfoList(kRequestStoreId, true));
    EXPECT_EQ(Cell("transferBaseInfo_table", "isSentFileInfoList"), "1");

    // A flag of a transfer that is not stored is never made.
    EXPECT_TRUE(manager->IsStopRetry("unknown", true));
    // The write just above returned true without a matching row, so its result says nothing about
    // whether the transfer exists. HasTransferId answers that.
    EXPECT_FALSE(manager->IsStopRetry("unknown"));
    EXPECT_FALSE(manager->HasTransferId("unknown"));
}

TEST_F(RequestStoreTest, IdsAreListedAndRemoved)
{
    EXPECT_TRUE(manager->GetTransferIdList().empty());
    ASSERT_TRUE(manager->InsertTransferInfo(Filled<CTransferInfo>("a")));
    ASSERT_TRUE(manager->InsertTransferInfo(Filled<CTransferDownloadInfo>("b")));
    // Put in by direct SQL to have a row with an empty id; the list must leave it out.
    ExecuteOnStore(BaseFile(), "INSERT INTO transferBaseInfo_table (transferId) VALUES ('');");
    std::vector<std::string> ids = manager->GetTransferIdList();
    // Sorted first, so the check does not depend on the order in which the ids are returned.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));

    ASSERT_TRUE(manager->InsertDuplicationInfo("a", true, 102));
    EXPECT_TRUE(manager->RemoveTransferInfo("a"));
    // Removing an id that is already gone is a success too, so callers may repeat a removal.
    EXPECT_TRUE(manager->RemoveTransferInfo("a"));
    EXPECT_FALSE(manager->HasTransferId("a"));
    EXPECT_EQ(QueryValue(BaseFile(), "SELECT count(*) FROM transferInfo_table WHERE transferId = 'a';"), "0");
    bool allCheck = false;
    // Both start values differ from the stored answer, true and 102, so the checks pass only if
    // the call really fills them in.
    int kind = -1;
    manager->GetDuplicationInfo("a", allCheck, kind);
    EXPECT_TRUE(allCheck); // the duplicate-file answer outlives the request
    EXPECT_EQ(kind, 102);
}

// The kind arrives as text and must be a number as a whole: "1a" is refused, although a lenient
// parse such as std::stoi would read it as 1. Numbers such as 3 and 4 parse well but have no class
// built here, and they give null as well.
TEST_F(RequestStoreTest, KindTextsChooseTheRecordClass)
{
    EXPECT_NE(
        std::dynamic_pointer_cast<CTransferDownloadInfo>(CTransferInfoDBManager::CreateTransferBaseInfo("2")),
        nullptr);
    auto upload = CTransferInfoDBManager::CreateTransferBaseInfo("1");
    EXPECT_NE(std::dynamic_pointer_cast<CTransferInfo>(upload), nullptr);
    // A download record would pass the cast to CTransferInfo too, so kind 1 must also be shown not
    // to be one.
    EXPECT_EQ(std::dynamic_pointer_cast<CTransferDownloadInfo>(upload), nullptr);
    EXPECT_EQ(CTransferInfoDBManager::CreateTransferBaseInfo("0")->GetTransferInfoType(),
              TRANSFER_INFO_TYPE_BASE);
    for (const char* none : {"3", "4", "-1", "", "1a", "one"}) {
        EXPECT_EQ(CTransferInfoDBManager::CreateTransferBaseInfo(none), nullptr) << none;
    }
    // SQLite hands out a null text pointer for a NULL cell, so null has to be accepted as input
    // and answered with null.
    EXPECT_EQ(CTransferInfoDBManager::CreateTransferBaseInfo(nullptr), nullptr);
}

// A cell that does not convert is logged and skipped; the rest of the row
// still loads.
TEST_F(RequestStoreTest, DamagedCellsAreLoggedAndSkipped)
{
    ASSERT_TRUE(manager->InsertTransferInfo(Filled<CTransferInfo>()));
    // One damaged cell for each kind of conversion: a number, an enciphered text and a time.
    // SQLite keeps 'abc' as text even in an INTEGER column, so the bad value really reaches the
    // loading code.
    ExecuteOnStore(BaseFile(),
                   "UPDATE transferBaseInfo_table SET limitRate = 'abc', savePath = 'bm90IGEgY2lwaGVy', "
                   "lastTransferTime = 'yesterday';");
    auto restored = manager->GetTransferInfo(kRequestStoreId);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetTrayUserName(), L"kim");
    EXPECT_EQ(restored->GetDataSubDir(), L"sub/dir");
    EXPECT_EQ(restored->GetSavePath(), L"");
    // A field whose cell was skipped keeps its empty state, here Boost's not_a_date_time, so users
    // of the record have to test for it before calculating with the time.
    EXPECT_TRUE(restored->GetLastTransferTime().is_not_a_date_time());
    const std::string log = ErrorLog();
    for (const char* column : {"limitRate", "savePath", "lastTransferTime"}) {
        EXPECT_NE(log.find(column), std::string::npos) << column;
    }

    // The kind is the one cell here that cannot be skipped: it selects the class to build, so
    // without it there is no record at all.
    ExecuteOnStore(BaseFile(), "UPDATE transferBaseInfo_table SET transferInfoType = NULL;");
    EXPECT_EQ(manager->GetTransferInfo(kRequestStoreId), nullptr);
}

// A file of the first version gains the added columns, and its rows read
// the added defaults.
TEST_F(RequestStoreTest, OldBaseTableGainsItsColumnsWithTheirDefaults)
{
    // The manager is let go before its file is removed, so that the old table is built in a new
    // file that no earlier manager is using.
    manager.reset();
    boost::filesystem::remove(BaseFile());
    ExecuteOnStore(
        BaseFile(),
        "CREATE TABLE transferBaseInfo_table (transferId TEXT PRIMARY KEY, requestParams TEXT, "
        "transferInfoType INTEGER, firstTransferTime TEXT, lastTransferTime TEXT, retryTransferCount "
        "INTEGER, action TEXT, transferServer TEXT, monitorServer TEXT, responseServer TEXT, rootPath TEXT, "
        "savePath TEXT, dataSubDir TEXT, monitoringPath TEXT, userId TEXT, userPart TEXT, serverHost TEXT, "
        "serverId TEXT, serverGroupId TEXT, duplicationFile INTEGER, targetSubMode TEXT, inputDir TEXT, "
        "specificFile INTEGER, regularExpression TEXT, ignoreCase INTEGER, security INTEGER, integritySlice "
        "TEXT, integrityFile TEXT, callbackUrl TEXT, callbackExecute TEXT, callbackRequestBody TEXT, "
        "mftExtraData TEXT, isUpload INTEGER, isStream INTEGER, product TEXT);"
        "CREATE TABLE transferInfo_table (transferId TEXT PRIMARY KEY, jsonRequestParams TEXT);"
        "INSERT INTO transferBaseInfo_table (transferId, transferInfoType, action) VALUES ('old', 1, 'x');"
        "INSERT INTO transferInfo_table (transferId) VALUES ('old');");
    manager = std::make_shared<CTransferInfoDBManager>();
    manager->SetSqlitePath(databaseFolder.path());
    ASSERT_TRUE(manager->CreateTable());
    // The old base table has 35 columns, so 44 are added; the old request table has 2, so 12 are
    // added. A new column changes these totals, and the base table's total is checked again in
    // EmptyingAndDroppingKeepTheAnswers.
    EXPECT_EQ(TableColumns(BaseFile(), "transferBaseInfo_table").size(), 79u);
    EXPECT_EQ(TableColumns(BaseFile(), "transferInfo_table").size(), 14u);
    // The row 'old' was written before these columns existed, so what it shows are the defaults of
    // the added columns: SQLite gives them to existing rows as well. Changing a default therefore
    // changes how old transfers behave after an upgrade.
    const struct {
        const char* column;
        const char* value;
    } defaults[] = {{"isHighSpeed", "1"},
                    {"retryCount", "10"},
                    {"retryDelay", "5"},
                    {"socketTimeoutSecond", "60"},
                    {"checkOptimizationSessionTime", "1000"},
                    {"optimizationSessionCount", "1"},
                    {"isStopRetry", "0"},
                    {"maxFileCount", "0"},
                    {"domain", "NULL"},
                    {"userName", "NULL"},
                    {"nPass", "NULL"},
                    {"requesterUid", "-1"},
                    {"requesterUmask", "-1"}};
    for (const auto& d : defaults) {
        EXPECT_EQ(Cell("transferBaseInfo_table", d.column, "old"), d.value) << d.column;
    }
    EXPECT_EQ(Cell("transferInfo_table", "finishAddDownloadFiles", "old"), "0");
    EXPECT_EQ(Cell("transferInfo_table", "scheduleId", "old"), "NULL");
    auto restored = manager->GetTransferInfo("old");
    ASSERT_NE(restored, nullptr);
    // The default also has to pass through the loading code into the record, not just stand in the
    // cell.
    EXPECT_EQ(restored->GetRetryCount(), 10);
    EXPECT_EQ(ErrorLog(), "");
}

// Only a column that is there already stays silent in the upgrade.
TEST_F(RequestStoreTest, UpgradeFailureOtherThanAnExistingColumnIsLogged)
{
    manager.reset();
    // A view takes the table's name because ALTER TABLE cannot add a column to a view. The error
    // is thus a different one from a column that already exists. The file is there to be changed
    // because SetUp has already created the tables.
    ExecuteOnStore(GlobalFile("domain"),
                   "DROP TABLE domain_table; CREATE VIEW domain_table AS SELECT 1 AS domain;");
    manager = std::make_shared<CTransferInfoDBManager>();
    manager->SetSqlitePath(databaseFolder.path());
    // The result is left open on purpose of the check below, which asks just that the failed
    // statement appears in the log.
    manager->CreateTable();
    EXPECT_NE(ErrorLog().find("ALTER TABLE domain_table ADD COLUMN isUpload"), std::string::npos)
        << ErrorLog();
}

TEST_F(RequestStoreTest, DuplicateFileAnswers)
{
    bool allCheck = false;
    int kind = -1;
    // With no stored answer the caller's own values are still in place afterwards, so a caller has
    // to set them before the call.
    manager->GetDuplicationInfo(kRequestStoreId, allCheck, kind);
    EXPECT_FALSE(allCheck);
    EXPECT_EQ(kind, -1);

    ASSERT_TRUE(manager->InsertDuplicationInfo(kRequestStoreId, true, 101));
    // A second answer for the same id replaces the first: the count stays at 1, and both the flag
    // and the kind change.
    ASSERT_TRUE(manager->InsertDuplicationInfo(kRequestStoreId, false, 5101));
    EXPECT_EQ(QueryValue(BaseFile(), "SELECT count(*) FROM DuplicationInfo_table;"), "1");
    manager->GetDuplicationInfo(kRequestStoreId, allCheck, kind);
    EXPECT_FALSE(allCheck);
    EXPECT_EQ(kind, 5101);
    ASSERT_TRUE(manager->InsertDuplicationInfo(kRequestStoreId, true, -3));
    manager->GetDuplicationInfo(kRequestStoreId, allCheck, kind);
    EXPECT_TRUE(allCheck);
    EXPECT_EQ(kind, -3);

    ExecuteOnStore(BaseFile(), "UPDATE DuplicationInfo_table SET duplicationType = 'many';");
    // The kind is still -3 from the read before, as text that is no number leaves the caller's
    // variable untouched.
    manager->GetDuplicationInfo(kRequestStoreId, allCheck, kind);
    EXPECT_EQ(kind, -3);

    EXPECT_TRUE(manager->RemoveDuplicationInfo(kRequestStoreId));
    EXPECT_TRUE(manager->RemoveDuplicationInfo(kRequestStoreId));
    EXPECT_EQ(QueryValue(BaseFile(), "SELECT count(*) FROM DuplicationInfo_table;"), "0");
}

TEST_F(RequestStoreTest, EmptyingAndDroppingKeepTheAnswers)
{
    ASSERT_TRUE(manager->InsertTransferInfo(Filled<CTransferInfo>()));
    ASSERT_TRUE(manager->InsertDuplicationInfo(kRequestStoreId, true, 104));
    EXPECT_TRUE(manager->DeleteTransferInfoTable());
    EXPECT_TRUE(manager->GetTransferIdList().empty());
    EXPECT_TRUE(manager->DropTransferInfoTable());
    // The lookup runs after the drop and must answer false, just as for an unknown id.
    EXPECT_FALSE(manager->HasTransferId(kRequestStoreId));

    manager = std::make_shared<CTransferInfoDBManager>();
    manager->SetSqlitePath(databaseFolder.path());
    ASSERT_TRUE(manager->CreateTable());
    // CreateTable builds the dropped table with its full set of columns, the same 79 that an
    // upgraded old table ends up with.
    EXPECT_EQ(TableColumns(BaseFile(), "transferBaseInfo_table").size(), 79u);
    EXPECT_EQ(QueryValue(BaseFile(), "SELECT count(*) FROM DuplicationInfo_table;"), "1");

    // A manager that was never given a path has no store to work on. Its calls must report this
    // through false or null, so callers need no separate check that it is open.
    CTransferInfoDBManager closed;
    EXPECT_FALSE(closed.DeleteTransferInfoTable());
    EXPECT_FALSE(closed.InsertTransferInfo(Filled<CTransferInfo>()));
    EXPECT_FALSE(closed.InsertDuplicationInfo(kRequestStoreId, true, 101));
    EXPECT_EQ(closed.GetTransferInfo(kRequestStoreId), nullptr);
}

} // namespace
} // namespace tolv::test
