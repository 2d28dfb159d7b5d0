/*
 * Runs the transfer database manager and the store registry against real SQLite files in temporary
 * folders, and checks the files on disk as well as the return values. The manager keeps a few
 * global stores directly in its state folder and the rest in one folder per transfer id, and a
 * store has to be created before rows can go into it. The tests follow a store through creation,
 * repeated start, blocked paths, closing, deletion and use by two processes. The registry tests
 * then work one level lower, where the caller holds the registry's mutex and decides when a
 * removed store's handle is let go.
 */
#include "tests/engine/database/DatabaseTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "common/constants/RequestStorageKeys.h"
#include "engine/database/TransferStoreRegistry.h"

namespace fs = boost::filesystem;

namespace tolv::test {
namespace {

// One expected table. The file is a bare store name; FreshFolderGivesEveryTableExactly looks it up
// in kGlobalFiles to decide whether it lies in the state folder or in a transfer's folder.
struct TableSchema {
    const char* file;
    const char* table;
    std::vector<std::string> columns; // "name type [default] [key]", in order
};

// Every store file and table as the tray, older versions and later stores
// read them.
const std::vector<TableSchema>& ExpectedSchema()
{
    // The comparison covers names, types, defaults, keys and order: "retryCount INTEGER 10" is a
    // column with default 10, "transferId TEXT key" the primary key. SQLite puts a column added by
    // ALTER TABLE at the end, so an upgraded store and a fresh one agree only while new columns
    // come last in their table. A change to a table needs the same change here.
    static const std::vector<TableSchema> schema = {
        {"transferInfo",
         "transferBaseInfo_table",
         {"transferId TEXT key",
          "requestParams TEXT",
          "transferInfoType INTEGER",
          "firstTransferTime TEXT",
          "lastTransferTime TEXT",
          "retryTransferCount INTEGER",
          "action TEXT",
          "transferServer TEXT",
          "monitorServer TEXT",
          "responseServer TEXT",
          "rootPath TEXT",
          "savePath TEXT",
          "dataSubDir TEXT",
          "monitoringPath TEXT",
          "userId TEXT",
          "userPart TEXT",
          "serverHost TEXT",
          "serverId TEXT",
          "serverGroupId TEXT",
          "duplicationFile INTEGER",
          "targetSubMode TEXT",
          "inputDir TEXT",
          "specificFile INTEGER",
          "regularExpression TEXT",
          "ignoreCase INTEGER",
          "security INTEGER",
          "integritySlice TEXT",
          "integrityFile TEXT",
          "callbackUrl TEXT",
          "callbackExecute TEXT",
          "callbackRequestBody TEXT",
          "mftExtraData TEXT",
          "isUpload INTEGER",
          "isStream INTEGER",
          "product TEXT",
          "isHighSpeed INTEGER 1",
          "domain TEXT",
          "sliceSize INTEGER 0",
          "sessionCount INTEGER 0",
          "isSliceTransfer INTEGER 0",
          "nId TEXT",
          "nPass TEXT",
          "cookie TEXT",
          "isProxy INTEGER 0",
          "customHeader TEXT",
          "postData TEXT",
          "retryCount INTEGER 10",
          "retryDelay INTEGER 5",
          "fileListUrl TEXT",
          "serverInfoUrl TEXT",
          "targetDeviceId TEXT",
          "charset TEXT",
          "limitRate INTEGER 0",
          "isSentFileInfoList INTEGER 0",
          "isStopRetry INTEGER 0",
          "maxRetryTransferCount INTEGER 0",
          "isRetryTransfer INTEGER 0",
          "socketTimeoutSecond INTEGER 60",
          "socketTimeoutSecondsPerBytes INTEGER 0",
          "socketTimeoutBytes INTEGER 0",
          "isViaTransfer INTEGER 0",
          "isPresignedUrl INTEGER 0",
          "safeRelayTransfer INTEGER 0",
          "attachFileSize INTEGER 0",
          "yelVersion2 INTEGER 0",
          "useSendTransferCompleted INTEGER 0",
          "transferCompletedUrl TEXT",
          "maxFileCount INTEGER 0",
          "maxTotalFileSize INTEGER 0",
          "optimizationSession INTEGER 0",
          "checkOptimizationSessionTime INTEGER 1000",
          "optimizationSessionCount INTEGER 1",
          "origin TEXT",
          "referer TEXT",
          "sendLogUrl TEXT",
          "isCompress INTEGER 0",
          "userName TEXT",
          "requesterUid INTEGER -1",
          "requesterUmask INTEGER -1"}},
        {"transferInfo",
         "transferInfo_table",
         {"transferId TEXT key", "jsonRequestParams TEXT", "encryptMetaData INTEGER 0",
          "encryptMetaDataV2 INTEGER 0", "skipErrorFile INTEGER 0", "showTransferFileStatus INTEGER 0",
          "cancelModifiedUploadFile INTEGER 0", "createRootFolder INTEGER 0", "newRelayTransfer INTEGER 0",
          "mergeTransfer INTEGER 0", "lastFolderMonitoringUrl TEXT", "finishAddDownloadFiles INTEGER 0",
          "scheduleId TEXT", "realTimeSchedule INTEGER 0"}},
        {"transferInfo",
         "DuplicationInfo_table",
         {"transferId TEXT key", "isAllCheck INTEGER", "duplicationType INTEGER"}},
        {"domain",
         "domain_table",
         {"domain TEXT key", "transferId TEXT", "fileInfo TEXT", "isUpload INTEGER 1", "resumeId TEXT",
          "site TEXT", "userName TEXT"}},
        {"downloadResumeFileInfo",
         "downloadResumeFileInfo_table",
         {"uuid TEXT key", "value TEXT", "insertTime INTEGER 0"}},
        {"relay",
         "relayFileList_table",
         {"transferId TEXT key", "url TEXT", "fileInfo TEXT", "firstTransferTime TEXT",
          "lastTransferTime TEXT", "retry INTEGER 0"}},
        {"transferUploadFileInfo",
         "transferFileInfo_table",
         {"uuid TEXT key",
          "uniqueId TEXT",
          "transferId TEXT",
          "controlId TEXT",
          "rowId TEXT",
          "url TEXT",
          "fileName TEXT",
          "filePath TEXT",
          "fileSize TEXT",
          "integrity TEXT",
          "isFolder INTEGER",
          "isCompress INTEGER",
          "isCrypt INTEGER",
          "postData TEXT",
          "newFileName TEXT",
          "sliceSize TEXT",
          "transferBytes TEXT",
          "serverHost TEXT",
          "serverId TEXT",
          "serverGroupId TEXT",
          "serverLatitude TEXT",
          "serverLongitude TEXT",
          "isTransferStart INTEGER",
          "isTransferCompleted INTEGER",
          "isTransferCancel INTEGER",
          "isTransferError INTEGER",
          "isSendMFTCompletedFile INTEGER",
          "isSignalAttachFileCompleted INTEGER",
          "folderName TEXT",
          "dropId TEXT",
          "serverFilePath TEXT",
          "rootFolderName TEXT",
          "customValue TEXT",
          "crc32 TEXT",
          "compressFileSize TEXT",
          "compressSize TEXT",
          "localeHeaderSize TEXT",
          "fileModificationTime TEXT",
          "isShouldTransferPass INTEGER",
          "isTransferPass INTEGER",
          "isSendMFTStartedFile INTEGER",
          "yelInfo TEXT",
          "isFirstTransferCompleted INTEGER",
          "uploadId TEXT",
          "totalTransferTime INTEGER 0",
          "fileTransferTime INTEGER 0",
          "encryptFileSize INTEGER 0",
          "insertId TEXT",
          "sourceModificationTime INTEGER -1",
          "sourceChangeTime INTEGER -1",
          "sourceInode INTEGER -1"}},
        {"transferUploadFileSlice",
         "transferFileSlice_table",
         {"fileSliceId TEXT key", "transferId TEXT", "uniqueId TEXT", "transferStartOffset TEXT",
          "transferEndOffset TEXT", "totalTransferBytes TEXT", "transferBytes TEXT",
          "isTransferCompleted INTEGER", "startOffset TEXT", "endOffset TEXT", "beginning TEXT", "last TEXT",
          "compressStartOffset TEXT", "compressEndOffset TEXT", "compressFilePath TEXT"}},
        {"transferDownloadFileSlice",
         "transferDownloadFileSlice_table",
         {"fileSliceId TEXT key", "downloadFullPath TEXT", "tolvaneFileName TEXT", "tolvaneFilePath TEXT",
          "transferId TEXT", "uniqueId TEXT", "rowId TEXT", "transferStartOffset TEXT",
          "transferEndOffset TEXT", "totalTransferBytes TEXT", "transferBytes TEXT",
          "isTransferCompleted INTEGER", "decryptWriteSize TEXT", "isReadyDecrypt INTEGER", "current TEXT",
          "next TEXT"}},
        {"sendRelayFileSlice",
         "sendRelayFileSlice_table",
         {"id TEXT key", "fileId TEXT", "fileName TEXT", "fileSize INTEGER", "serverFileName TEXT",
          "encryptFile INTEGER 0", "isFolder INTEGER 0", "subFoler TEXT", "startOffset INTEGER",
          "sliceSize INTEGER", "integrityType TEXT", "integrityValue TEXT", "virtualFile INTEGER 0"}},
        {"transferDownloadFileInfo",
         "transferDownloadFileInfo_table",
         {"uuid TEXT key",
          "uniqueId TEXT",
          "transferId TEXT",
          "controlId TEXT",
          "rowId TEXT",
          "url TEXT",
          "fileName TEXT",
          "filePath TEXT",
          "fileSize TEXT",
          "integrity TEXT",
          "isFolder INTEGER",
          "isCompress INTEGER",
          "isCrypt INTEGER",
          "postData TEXT",
          "newFileName TEXT",
          "folderName TEXT",
          "sliceSize TEXT",
          "transferBytes TEXT",
          "serverHost TEXT",
          "serverId TEXT",
          "serverGroupId TEXT",
          "serverLatitude TEXT",
          "serverLongitude TEXT",
          "isTransferStart INTEGER",
          "isTransferCompleted INTEGER",
          "isTransferCancel INTEGER",
          "isTransferError INTEGER",
          "isSendMFTCompletedFile INTEGER",
          "execute INTEGER",
          "firstSchedule INTEGER",
          "createdSliceSize TEXT",
          "downloadPath TEXT",
          "downloadFullPath TEXT",
          "tolvaneFileName TEXT",
          "tolvaneFilePath TEXT",
          "isSendMFTStartedFile INTEGER",
          "yelInfo TEXT",
          "isFirstTransferCompleted INTEGER",
          "isTempSize INTEGER",
          "totalTransferTime INTEGER",
          "fileTransferTime INTEGER",
          "customValue TEXT",
          "insertId TEXT",
          "partialIdentity TEXT",
          "validator TEXT",
          "validatorRestarts INTEGER"}},
        {"transferUploadFileInfo", "transferRequester_table", {"requesterUid INTEGER"}},
        {"transferDownloadFileInfo", "transferRequester_table", {"requesterUid INTEGER"}},
        {"virtualFileInfo",
         "virtualFileInfo_table",
         {"uuid TEXT key", "uniqueId TEXT", "transferId TEXT", "controlId TEXT", "rowId TEXT",
          "fileName TEXT", "filePath TEXT", "fileSize TEXT", "isFolder INTEGER", "yelInfo TEXT"}},
        {"lastFolder",
         "lastFolder_table",
         {"filePath TEXT key", "fileName TEXT", "fileSize INTEGER", "MonitoringPath TEXT",
          "MonitoringUrl TEXT", "transferId TEXT"}},
    };
    return schema;
}

// Stores that exist once per state folder. A name missing here is looked for under the transfer
// id, so a new global store has to be added to this list as well as to the schema.
const char* const kGlobalFiles[] = {"transferInfo", "downloadResumeFileInfo", "domain", "relay"};

class TransferInfoDBManagerTest : public DatabaseTest {
protected:
    // A plain folder name, as the manager requires of a transfer id.
    const std::string id = "0b6c6f2e-5a1d-4f53-8c0e-7d2a9e4b1c33";

    // Opens the seven stores kept per transfer. A failed ASSERT leaves only this helper, so the
    // calling test runs on and reports its own failures too.
    void CreateEveryStore(const std::string& transferId)
    {
        ASSERT_TRUE(manager->CreateUploadFileInfoTable(transferId));
        ASSERT_TRUE(manager->CreateUploadFileSliceTable(transferId));
        ASSERT_TRUE(manager->CreateSendRelayFileSliceTable(transferId));
        ASSERT_TRUE(manager->CreateDownloadFileInfoTable(transferId));
        ASSERT_TRUE(manager->CreateDownloadFileSliceTable(transferId));
        ASSERT_TRUE(manager->CreateVirtualFileInfoTable(transferId, false));
        ASSERT_TRUE(manager->CreateLastFolderTable(transferId));
    }

    std::string Schema(const std::string& file)
    {
        std::string all;
        // Sorting by name makes two snapshots comparable as text. The index SQLite makes for a
        // TEXT primary key has no SQL of its own, so its NULL becomes an empty line.
        for (const auto& row : QueryStore(file, "SELECT sql FROM sqlite_master ORDER BY name;").rows) {
            all += row[0].value_or("") + "\n";
        }
        return all;
    }
};

TEST_F(TransferInfoDBManagerTest, FreshFolderGivesEveryTableExactly)
{
    // None of the three folder levels exists yet, so CreateTable has to make the parents as well.
    manager->SetSqlitePath(databaseFolder.file("not/yet/there"));
    ASSERT_TRUE(manager->CreateTable());
    CreateEveryStore(id);
    const std::string state = databaseFolder.file("not/yet/there/transferInfo");
    for (const TableSchema& expected : ExpectedSchema()) {
        // For example "relay" is expected at transferInfo/relay, but "lastFolder" at
        // transferInfo/<id>/lastFolder.
        const bool global =
            std::set<std::string>(std::begin(kGlobalFiles), std::end(kGlobalFiles)).count(expected.file);
        const std::string file =
            global ? state + "/" + expected.file : state + "/" + id + "/" + expected.file;
        EXPECT_EQ(TableColumns(file, expected.table), expected.columns)
            << expected.file << " " << expected.table;
        // Both settings are stored in the database file, so they can be read back from outside the
        // manager. SQLite takes auto_vacuum without a full VACUUM only before the first table is
        // made, so this also checks the order of the set-up statements.
        EXPECT_EQ(QueryValue(file, "PRAGMA journal_mode;"), "wal") << expected.file;
        EXPECT_EQ(QueryValue(file, "PRAGMA auto_vacuum;"), "1") << expected.file;
    }
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(TransferInfoDBManagerTest, SecondStartChangesNothing)
{
    ASSERT_TRUE(manager->CreateTable());
    // This row tells an upgraded table from one that was dropped and made again, which the schema
    // text alone would not show.
    ExecuteOnStore(GlobalFile("transferInfo"),
                   "INSERT INTO transferBaseInfo_table (transferId) VALUES ('kept');");
    std::vector<std::string> before;
    for (const char* file : kGlobalFiles) {
        before.push_back(Schema(GlobalFile(file)));
    }
    // Repeats the start on the manager that already has its stores open; the new manager below
    // then does the same on files that already exist.
    EXPECT_TRUE(manager->CreateTable());
    manager = std::make_shared<CTransferInfoDBManager>();
    manager->SetSqlitePath(databaseFolder.path());
    EXPECT_TRUE(manager->CreateTable());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(Schema(GlobalFile(kGlobalFiles[i])), before[i]) << kGlobalFiles[i];
    }
    EXPECT_EQ(QueryValue(GlobalFile("transferInfo"), "SELECT count(*) FROM transferBaseInfo_table;"), "1");
    EXPECT_EQ(ErrorLog(), ""); // every repeated upgrade is a duplicate column, which stays silent
}

TEST_F(TransferInfoDBManagerTest, BlockedGlobalStoreFailsAndTheOthersOpen)
{
    // SQLite cannot open a folder as a database, so only this one store fails. CreateTable reports
    // that with false, yet it must not stop at the failure: the stores on either side of it have
    // to be open afterwards.
    fs::create_directories(StateFolder() + "/domain");
    EXPECT_FALSE(manager->CreateTable());
    EXPECT_TRUE(fs::is_regular_file(GlobalFile("transferInfo")));
    EXPECT_TRUE(fs::is_regular_file(GlobalFile("relay")));
    // Writing to the store that did not open fails cleanly, while the relay store takes its row.
    EXPECT_FALSE(manager->InsertDomainInfo("https://a.example/", "t", L"[]", "", L"kim", true));
    EXPECT_TRUE(manager->InsertRelayFileList("t", L"https://relay.example/", L"[]"));

    // A file where the transfer-state folder belongs: nothing opens.
    TempDir other;
    WriteWholeFile(other.file("transferInfo"), "x");
    CTransferInfoDBManager blocked;
    blocked.SetSqlitePath(other.path());
    EXPECT_FALSE(blocked.CreateTable());
    // The calls after a failed start have to cope with having no open store and answer false or an
    // empty list.
    EXPECT_FALSE(blocked.DeleteTransferInfoTable());
    EXPECT_TRUE(blocked.GetTransferIdList().empty());
}

TEST_F(TransferInfoDBManagerTest, BlockedTransferStoreFailsAndRegistersNothing)
{
    fs::create_directories(StateFolder());
    // Here the transfer's folder cannot be made, because a regular file has its name. A failed
    // open must leave no handle registered, or later calls would use a store that is not there.
    WriteWholeFile(StateFolder() + "/file-here", "x");
    EXPECT_FALSE(manager->CreateUploadFileInfoTable("file-here"));
    EXPECT_EQ(manager->GetUploadFileInfoDb("file-here"), nullptr);

    // Now the folder is fine but the store's own path is taken by a folder. The failure stays with
    // that store: the next one in the same folder still opens.
    fs::create_directories(TransferFile("folder-here", "transferDownloadFileSlice"));
    EXPECT_FALSE(manager->CreateDownloadFileSliceTable("folder-here"));
    EXPECT_EQ(manager->GetDownloadFileSliceDb("folder-here"), nullptr);
    EXPECT_TRUE(manager->CreateDownloadFileInfoTable("folder-here"));
}

// A transfer id names one folder inside "transferInfo" and nothing else.
TEST_F(TransferInfoDBManagerTest, TransferIdsThatAreNoPlainFolderNameAreRefused)
{
    // These two files lie where an id of ".." would lead: transferInfo/../lastFolder is the
    // lastFolder beside the state folder. If the id were not checked, the delete calls below would
    // remove them.
    WriteWholeFile(databaseFolder.file("transferUploadFileInfo"), "outside");
    WriteWholeFile(databaseFolder.file("lastFolder"), "outside");
    // The length 6 keeps the zero byte inside the last string. Without it the string would end at
    // "nul", which is a plain folder name and would be accepted.
    const std::string refused[] = {"", ".", "..", "a/b", "../escape", "/abs", std::string("nul\0in", 6)};
    for (const std::string& bad : refused) {
        EXPECT_FALSE(manager->CreateUploadFileInfoTable(bad));
        EXPECT_FALSE(manager->CreateUploadFileSliceTable(bad));
        EXPECT_FALSE(manager->CreateSendRelayFileSliceTable(bad));
        EXPECT_FALSE(manager->CreateDownloadFileInfoTable(bad));
        EXPECT_FALSE(manager->CreateDownloadFileSliceTable(bad));
        EXPECT_FALSE(manager->CreateVirtualFileInfoTable(bad, true));
        EXPECT_FALSE(manager->CreateLastFolderTable(bad));
        // This call gives no result to check; that it removed nothing shows in the file contents
        // compared after the loop.
        manager->DeleteUploadFileInfoFile(bad);
        EXPECT_FALSE(manager->DeleteLastFolderTable(bad));
    }
    EXPECT_EQ(ReadWholeFile(databaseFolder.file("transferUploadFileInfo")), "outside");
    EXPECT_EQ(ReadWholeFile(databaseFolder.file("lastFolder")), "outside");
    EXPECT_FALSE(fs::exists(databaseFolder.file("a")));
    EXPECT_FALSE(fs::exists("/abs"));
    EXPECT_NE(ErrorLog().find("no plain folder name"), std::string::npos);
}

TEST_F(TransferInfoDBManagerTest, PerTransferHandlesAreKeptClosedAndDeleted)
{
    ASSERT_TRUE(manager->CreateUploadFileInfoTable(id));
    SqliteConnection* first = manager->GetUploadFileInfoDb(id);
    ASSERT_NE(first, nullptr);
    // Creating a store that is already open succeeds and keeps the same connection, so a pointer
    // fetched earlier stays valid.
    EXPECT_TRUE(manager->CreateUploadFileInfoTable(id));
    EXPECT_EQ(manager->GetUploadFileInfoDb(id), first);
    ASSERT_TRUE(manager->CreateUploadFileSliceTable(id));

    // Closing only drops the handle; the file stays, unlike with the delete call below.
    manager->CloseUploadFileInfoTable(id);
    EXPECT_EQ(manager->GetUploadFileInfoDb(id), nullptr);
    EXPECT_TRUE(fs::exists(TransferFile(id, "transferUploadFileInfo")));

    // Deleting a closed store still removes its file; the folder stays for
    // the slice store and goes with it.
    manager->DeleteUploadFileInfoFile(id);
    EXPECT_FALSE(fs::exists(TransferFile(id, "transferUploadFileInfo")));
    EXPECT_TRUE(fs::exists(TransferFile(id, "transferUploadFileSlice")));
    manager->DeleteUploadFileSliceFile(id);
    EXPECT_EQ(manager->GetUploadFileSliceDb(id), nullptr);
    EXPECT_FALSE(fs::exists(StateFolder() + "/" + id));

    // Closing or deleting a store that was never opened counts as success, since the wanted state
    // is already there.
    EXPECT_TRUE(manager->CloseLastFoldeTable("never-opened"));
    EXPECT_TRUE(manager->DeleteLastFolderTable("never-opened"));
}

// An open store with rows in its log: deleting it leaves neither the file
// nor its log nor its index, and the folder goes with the last store.
TEST_F(TransferInfoDBManagerTest, DeletedOpenStoresLeaveNoFileBehind)
{
    const std::string info = TransferFile(id, "transferDownloadFileInfo");
    ASSERT_TRUE(manager->CreateDownloadFileInfoTable(id));
    ASSERT_TRUE(manager->CreateDownloadFileSliceTable(id));
    // Written past the manager's own tables, so the old contents can be recognised later if they
    // come back.
    ExecuteOnStore(info, "CREATE TABLE marker (x); INSERT INTO marker VALUES (1);");
    for (const std::string& store : {info, TransferFile(id, "transferDownloadFileSlice")}) {
        // Makes sure there is a log to leave behind; without one the checks after the deletion
        // would prove nothing about it.
        ASSERT_TRUE(fs::exists(store + "-wal")) << store;
    }
    manager->DeleteDownloadFileInfoFile(id);
    EXPECT_EQ(manager->GetDownloadFileInfoDb(id), nullptr);
    // The empty suffix is the database itself, "-wal" its write-ahead log and "-shm" the index of
    // that log.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_FALSE(fs::exists(info + suffix)) << suffix;
    }
    EXPECT_TRUE(fs::exists(TransferFile(id, "transferDownloadFileSlice")));
    manager->DeleteDownloadFileSliceFile(id);
    EXPECT_FALSE(fs::exists(StateFolder() + "/" + id));
    // A store made anew under the name gets none of the old rows.
    ASSERT_TRUE(manager->CreateDownloadFileInfoTable(id));
    // A log left under this name could bring the old table into the new file. Asking sqlite_master
    // shows whether the table itself came back, not only its rows.
    EXPECT_EQ(QueryValue(info, "SELECT count(*) FROM sqlite_master WHERE name = 'marker';"), "0");
}

// The upload and download file stores name who asked for their transfer:
// the first requester recorded stays, open or closed the store names it,
// and a store without the table (kept by an earlier version) or no store
// names none.
TEST_F(TransferInfoDBManagerTest, AFileStoreNamesTheFirstRequesterOfItsTransfer)
{
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        const std::string transferId = std::string(upload ? "up-" : "down-") + id;
        const std::string file =
            TransferFile(transferId, upload ? "transferUploadFileInfo" : "transferDownloadFileInfo");
        EXPECT_EQ(manager->StoredRequester(upload, transferId), std::nullopt) << "no store";
        // Recording needs the store to be open: it does not create one on the way, so the state
        // stays as it was.
        EXPECT_FALSE(manager->RecordStoreRequester(upload, transferId, 1000)) << "no open store";
        ASSERT_TRUE(upload ? manager->CreateUploadFileInfoTable(transferId)
                           : manager->CreateDownloadFileInfoTable(transferId));
        EXPECT_EQ(manager->StoredRequester(upload, transferId), std::nullopt) << "none recorded";
        EXPECT_TRUE(manager->RecordStoreRequester(upload, transferId, 1000));
        // The second call succeeds but changes nothing, so the answer below is still 1000. The
        // value 0 is a real user id, that of root, and is not to be taken for "none".
        EXPECT_TRUE(manager->RecordStoreRequester(upload, transferId, 0));
        EXPECT_EQ(manager->StoredRequester(upload, transferId), std::optional<std::int64_t>(1000));
        // Upload and download stores of one transfer id keep their requesters apart.
        EXPECT_EQ(manager->StoredRequester(!upload, transferId), std::nullopt) << "the other kind's store";
        upload ? manager->CloseUploadFileInfoTable(transferId)
               : manager->CloseDownloadFileInfoTable(transferId);
        // With no handle registered the answer has to come from the file on disk.
        EXPECT_EQ(manager->StoredRequester(upload, transferId), std::optional<std::int64_t>(1000))
            << "closed";

        // Kept by an earlier version: the table is not there.
        ExecuteOnStore(file, "DROP TABLE transferRequester_table;");
        EXPECT_EQ(manager->StoredRequester(upload, transferId), std::nullopt) << "an earlier version's";
    }
    // A missing store or table is an ordinary answer here and must not be logged as an error.
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(TransferInfoDBManagerTest, DroppedLastFolderTableIsMadeAgain)
{
    // There is no open store to drop the table from yet, so the call reports false.
    EXPECT_FALSE(manager->DropLastFolderTable(id));
    ASSERT_TRUE(manager->CreateLastFolderTable(id));
    ASSERT_TRUE(manager->InsertLastFolderInfo(id, L"/a/b", L"b", 1, L"/a", L"https://watch.example/"));
    EXPECT_TRUE(manager->DropLastFolderTable(id));
    // Without its table the insert fails; it does not make the table by itself.
    // CreateLastFolderTable has to be called again first, and it must do its work although the
    // store has been opened before.
    EXPECT_FALSE(manager->InsertLastFolderInfo(id, L"/a/b", L"b", 1, L"/a", L"https://watch.example/"));
    EXPECT_TRUE(manager->CreateLastFolderTable(id));
    EXPECT_TRUE(manager->InsertLastFolderInfo(id, L"/a/b", L"b", 1, L"/a", L"https://watch.example/"));
}

TEST_F(TransferInfoDBManagerTest, RelaySendSlicesAreRemovedInOneBatch)
{
    // Fails because the store is not open, even though the list itself would be acceptable.
    EXPECT_FALSE(manager->RemoveSendRelayFileSlice(id, {"x"}));
    ASSERT_TRUE(manager->CreateSendRelayFileSliceTable(id));
    const std::string file = TransferFile(id, "sendRelayFileSlice");
    ExecuteOnStore(file,
                   "INSERT INTO sendRelayFileSlice_table (id, fileId) VALUES ('u_0', 'u'), ('u_1024', 'u'), "
                   "('v_0', 'v');");
    // An empty list is nothing to do and succeeds.
    EXPECT_TRUE(manager->RemoveSendRelayFileSlice(id, {}));
    // An id without a row does not fail the batch. Of u_0, u_1024 and v_0 only u_1024 is left.
    EXPECT_TRUE(manager->RemoveSendRelayFileSlice(id, {"u_0", "v_0", "not there"}));
    EXPECT_EQ(QueryValue(file, "SELECT group_concat(id) FROM sendRelayFileSlice_table;"), "u_1024");
    // The rows were inserted without this column, so the value read is the column's default.
    EXPECT_EQ(QueryValue(file, "SELECT virtualFile FROM sendRelayFileSlice_table;"), "0");
}

// The destructor closes every store, so each last close checkpoints its
// write-ahead log into the file.
TEST_F(TransferInfoDBManagerTest, DestructionClosesEveryStore)
{
    ASSERT_TRUE(manager->CreateTable());
    CreateEveryStore(id);
    ASSERT_TRUE(manager->InsertLastFolderInfo(id, L"/a/b", L"b", 1, L"/a", L"https://watch.example/"));
    ASSERT_TRUE(manager->InsertVirutalFileInfo(id, "u", "r", "c", L"/a/b", L"b", 1, false, L""));
    // Shows that a log exists while the manager lives, so its absence later is the work of the
    // destructor.
    EXPECT_TRUE(fs::exists(TransferFile(id, "lastFolder-wal")));
    // Lets go of the fixture's manager here, in the middle of the test, so the files can be looked
    // at afterwards.
    manager.reset();
    std::vector<std::string> left;
    // Goes through the subfolders too, so the global stores and those of the transfer are both
    // covered.
    for (fs::recursive_directory_iterator it(StateFolder()), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        if (name.find("-wal") != std::string::npos || name.find("-shm") != std::string::npos) {
            left.push_back(name);
        }
    }
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(left.empty()) << left.front();
    // The log is gone, so a count of 1 means its row was written into the database file before the
    // log was removed.
    EXPECT_EQ(QueryValue(TransferFile(id, "lastFolder"), "SELECT count(*) FROM lastFolder_table;"), "1");
}

TEST_F(TransferInfoDBManagerTest, InstanceIsOneManagerUntilFreed)
{
    // Starts from no instance, whatever ran earlier in this process.
    CTransferInfoDBManager::FreeInstance();
    std::shared_ptr<CTransferInfoDBManager> first = CTransferInfoDBManager::Instance();
    EXPECT_EQ(CTransferInfoDBManager::Instance(), first);
    first->SetSqlitePath(databaseFolder.path());
    ASSERT_TRUE(first->CreateTable());
    CTransferInfoDBManager::FreeInstance();
    // FreeInstance gives up only the class's own reference. The test still holds one, and the old
    // manager with its open stores lives until this reset.
    first.reset();
    std::shared_ptr<CTransferInfoDBManager> second = CTransferInfoDBManager::Instance();
    EXPECT_FALSE(second->InsertRelayFileList("t", L"u", L"f")); // a new manager has no open store
    CTransferInfoDBManager::FreeInstance();
    // The second call finds no instance and has to do nothing.
    CTransferInfoDBManager::FreeInstance();
}

TEST(TransferInfoDBHelpersTest, TypeIndexCountAndConversion)
{
    // The null entry has to be skipped rather than compared, and the first of the two equal names
    // wins, so the index is 2. With a count of 2 the search must stop before it, which gives -1.
    const char* names[] = {"transferId", nullptr, "transferInfoType", "transferInfoType"};
    EXPECT_EQ(CTransferInfoDBManager::GetTransferInfoTypeIndex(names, 4), 2);
    EXPECT_EQ(CTransferInfoDBManager::GetTransferInfoTypeIndex(names, 2), -1);

    const struct {
        const char* cell;
        int expected;
    } counts[] = {{"42", 42}, {"", 0}, {nullptr, 0}, {"-7", -7}, {"12abc", 12}};
    for (const auto& c : counts) {
        // Starts at 99 so that NULL and empty cells have to write the 0 themselves.
        int value = 99;
        char* cells[] = {const_cast<char*>(c.cell)};
        // SQLite stops a query whose row callback returns anything but 0, so 0 is the result to
        // keep, also for a cell that is no number.
        EXPECT_EQ(CTransferInfoDBManager::callbackInt(&value, 1, cells, nullptr), 0);
        EXPECT_EQ(value, c.expected) << (c.cell ? c.cell : "NULL");
    }

    EXPECT_EQ(CTransferInfoDBManager::GetConvertString(std::wstring(L"Grüße 日本")), "Grüße 日本");
    EXPECT_EQ(CTransferInfoDBManager::GetConvertString(std::string("as is")), "as is");
}

// The agent and the tray run a manager each on one folder: both write at
// once and neither meets a locked database within the busy time-out.
TEST_F(TransferInfoDBManagerTest, TwoProcessesWriteOneFolderAtOnce)
{
    ASSERT_TRUE(manager->CreateTable());
    // Writes 150 rows to each of two global stores, relay and transferInfo, and counts the failed
    // inserts. The prefix keeps the keys of the two processes apart, so no row replaces another's.
    const auto writeMany = [this](CTransferInfoDBManager& writer, const std::string& prefix) {
        int failures = 0;
        for (int i = 0; i < 150; ++i) {
            failures +=
                writer.InsertRelayFileList(prefix + std::to_string(i), L"https://relay.example/", L"[]") ? 0
                                                                                                         : 1;
            failures += writer.InsertDuplicationInfo(prefix + std::to_string(i), true, 101) ? 0 : 1;
        }
        return failures;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child opens its own manager, because a SQLite connection must not be used across a fork.
    // It leaves through _exit, so neither the remaining tests nor the destructors of the inherited
    // objects run in it, and its exit status carries the result.
    if (child == 0) {
        CTransferInfoDBManager tray;
        tray.SetSqlitePath(databaseFolder.path());
        const int failures = tray.CreateTable() ? writeMany(tray, "tray-") : 1;
        ::_exit(failures == 0 ? 0 : 1);
    }
    const int failures = writeMany(*manager, "agent-");
    int status = 0;
    // Waiting first makes sure the child's rows are all written before they are counted: 150 from
    // each process make 300.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(QueryValue(GlobalFile("relay"), "SELECT count(*) FROM relayFileList_table;"), "300");
    EXPECT_EQ(ErrorLog().find("locked"), std::string::npos);
}

// The table-making function handed to each registry below. It also runs when an existing file is
// opened again, so it must accept a table that is already there.
bool MakeRegistryTable(SqliteConnection& db)
{
    return db.Execute("CREATE TABLE IF NOT EXISTS t (k TEXT PRIMARY KEY);");
}

// Returns the count as text, and "no row" if the query fails, which equals none of the expected
// numbers.
std::string RegistryRowCount(SqliteConnection& db)
{
    SqliteStatement rows = db.Prepare("SELECT count(*) FROM t;");
    return rows.Step() == SqliteStatement::StepResult::Row ? rows.Text(0) : std::string("no row");
}

// A deletion removes the names before it returns and lets go of the handle
// and the blocks only with what it handed out: a store made anew under the
// same name meanwhile is a fresh, empty one, and the old one still goes.
TEST(TransferStoreRegistryTest, DeletedStoreIsGoneByNameBeforeItIsLetGoOf)
{
    TempDir folder;
    TransferStoreRegistry registry("store", SqliteConnection::kReadWriteCreate, MakeRegistryTable);
    const std::string file = folder.file("t1/store");
    // Kept behind a pointer so the test can choose when the old handle is let go: after the new
    // store is open and outside the lock.
    auto removed = std::make_unique<TransferStoreRegistry::Removed>();
    {
        // The registry does not lock by itself in these calls; the caller holds its mutex around
        // Open, Find and Delete.
        std::unique_lock<std::shared_mutex> lock(registry.Mutex());
        ASSERT_TRUE(registry.Open(folder.path(), "t1"));
        ASSERT_TRUE(registry.Find("t1")->Prepare("INSERT INTO t (k) VALUES ('old');").Run());
        ASSERT_TRUE(fs::exists(file + "-wal"));
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        EXPECT_TRUE(registry.Delete(folder.path(), "t1", *removed));
        EXPECT_EQ(registry.Find("t1"), nullptr);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_FALSE(fs::exists(file + suffix)) << suffix;
        }
        EXPECT_FALSE(fs::exists(folder.file("t1")));

        // The old connection is still open inside removed at this point, so old and new store
        // exist side by side under one path.
        ASSERT_TRUE(registry.Open(folder.path(), "t1"));
        EXPECT_EQ(RegistryRowCount(*registry.Find("t1")), "0");
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        // The old file's inode cannot be reused while the old connection holds it open, so a
        // different number proves that this is a new file.
        EXPECT_NE(after.st_ino, before.st_ino);
    }
    // Closing the old connection must not touch the files that now carry its name; the checks
    // after it look for the new store, its empty table and its file.
    removed.reset();
    std::unique_lock<std::shared_mutex> lock(registry.Mutex());
    ASSERT_NE(registry.Find("t1"), nullptr);
    EXPECT_EQ(RegistryRowCount(*registry.Find("t1")), "0");
    EXPECT_TRUE(fs::exists(file));
}

TEST(TransferStoreRegistryTest, DeletingWhatIsNotThereRemovesNothingElse)
{
    TempDir folder;
    TransferStoreRegistry registry("store", SqliteConnection::kReadWriteCreate, MakeRegistryTable);
    std::unique_lock<std::shared_mutex> lock(registry.Mutex());
    ASSERT_TRUE(registry.Open(folder.path(), "kept"));
    TransferStoreRegistry::Removed removed;
    // Deleting a store that does not exist succeeds, but an id that leads out of its folder is
    // refused, although "../kept" ends in the name of a real store.
    EXPECT_TRUE(registry.Delete(folder.path(), "never-opened", removed));
    EXPECT_FALSE(registry.Delete(folder.path(), "../kept", removed));
    EXPECT_NE(registry.Find("kept"), nullptr);
    EXPECT_TRUE(fs::exists(folder.file("kept/store")));
}

// A closed store syncs nothing: its log stays beside the file and its next
// open reads the rows from it, while an open that starts anew starts empty,
// the old file's log not replayed into the new one.
struct ClosedStoreCase {
    const char* name;
    bool deleteFirst;
    // The row count expected after the second open, as text, to match what RegistryRowCount
    // returns.
    const char* rows;
};

class ClosedStoreIsOpenedAgain : public ::testing::TestWithParam<ClosedStoreCase> {};

TEST_P(ClosedStoreIsOpenedAgain, WithItsLogOrAnew)
{
    const ClosedStoreCase& param = GetParam();
    TempDir folder;
    TransferStoreRegistry registry("store", SqliteConnection::kReadWriteCreate, MakeRegistryTable);
    const std::string file = folder.file("t1/store");
    std::unique_lock<std::shared_mutex> lock(registry.Mutex());
    ASSERT_TRUE(registry.Open(folder.path(), "t1"));
    ASSERT_TRUE(registry.Find("t1")->Prepare("INSERT INTO t (k) VALUES ('kept');").Run());
    // Close takes the store out of the registry and hands its connection to the caller, who
    // decides when it really closes. A second Close has nothing to hand out and returns null.
    std::unique_ptr<SqliteConnection> closed = registry.Close("t1");
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(registry.Find("t1"), nullptr);
    EXPECT_EQ(registry.Close("t1"), nullptr);
    // SQLite by default copies the log into the file and removes it when the last connection
    // closes. Here the log has to survive, since the reopened case reads its row from it.
    closed.reset();
    EXPECT_TRUE(fs::exists(file + "-wal"));

    // The third argument removes the old store first: with false the row 'kept' is found again
    // (1), with true the table is empty (0).
    ASSERT_TRUE(registry.Open(folder.path(), "t1", param.deleteFirst));
    EXPECT_EQ(RegistryRowCount(*registry.Find("t1")), param.rows);
}

INSTANTIATE_TEST_SUITE_P(EachOpen, ClosedStoreIsOpenedAgain,
                         ::testing::Values(ClosedStoreCase{"Reopened", false, "1"},
                                           ClosedStoreCase{"MadeAnew", true, "0"}),
                         [](const ::testing::TestParamInfo<ClosedStoreCase>& info) {
                             // Becomes part of the test's name, where googletest allows only
                             // letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Descriptors of this process that still hold a removed file of the path.
int HeldRemovedFiles(const std::string& path)
{
    int held = 0;
    for (fs::directory_iterator it("/proc/self/fd"), end; it != end; ++it) {
        boost::system::error_code error;
        // A descriptor can be closed between the listing and the read, so a link that cannot be
        // read is skipped instead of throwing.
        const std::string target = fs::read_symlink(it->path(), error).string();
        if (!error && target.rfind(path, 0) == 0 && target.find("(deleted)") != std::string::npos) {
            ++held;
        }
    }
    return held;
}

// The closer lets go of every store it was given by its end, also of those
// still queued then.
TEST(TransferStoreRegistryTest, CloserLetsGoOfWhatItTook)
{
    TempDir folder;
    TransferStoreRegistry registry("store", SqliteConnection::kReadWriteCreate, MakeRegistryTable);
    {
        // The inner block ends the closer's life before the final count, so its destructor has to
        // finish whatever is still queued.
        RemovedStoreCloser closer;
        for (const char* id : {"t1", "t2"}) {
            auto removed = std::make_shared<TransferStoreRegistry::Removed>();
            std::unique_lock<std::shared_mutex> lock(registry.Mutex());
            ASSERT_TRUE(registry.Open(folder.path(), id));
            ASSERT_TRUE(registry.Find(id)->Prepare("INSERT INTO t (k) VALUES ('row');").Run());
            ASSERT_TRUE(registry.Delete(folder.path(), id, *removed));
            // The mutex is given up before the store goes to the closer, so letting go of the old
            // files does not happen under the registry's lock.
            lock.unlock();
            // Shows that the deletion left the removed files open; otherwise the 0 at the end
            // would say nothing about the closer.
            EXPECT_GT(HeldRemovedFiles(folder.file(id)), 0) << id;
            // Moves the test's only reference into the closer, so nothing else keeps the removed
            // store alive.
            closer.Take(std::move(removed));
        }
    }
    // Counts over the whole folder, which covers both t1 and t2.
    EXPECT_EQ(HeldRemovedFiles(folder.path()), 0);
}

} // namespace
} // namespace tolv::test
