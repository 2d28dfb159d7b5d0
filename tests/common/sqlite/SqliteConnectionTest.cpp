/*
 * Exercises the SQLite wrappers on a store in a temporary folder: the settings made at open, bound
 * values, kept errors, reuse of statements, transactions, competing writers and the copying of the
 * write-ahead log. Most tests open the store through the fixture, which also creates table t, then
 * prepare, bind and run statements and read the result back with a query. The last two tests
 * attach a checkpointer and judge its work from outside, by the sizes and presence of the store's
 * files. There the checkpointer is declared before the connection, so the connection is destroyed
 * first.
 */
#include "common/sqlite/SqliteConnection.h"
#include "common/sqlite/SqliteCheckpointer.h"
#include "common/sqlite/SqliteTransaction.h"

#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

using tolv::test::TempDir;

namespace {

// Whether the file grows past size within a bound, which only a copy of its
// log into it (by a thread of the checkpointer's) can make it do here.
bool FileGrowsPast(const std::string& path, std::uintmax_t size)
{
    // A thousand sleeps of 10 ms bound the wait at ten seconds or a little more; growth seen
    // earlier ends it at once.
    for (int wait = 0; wait < 1000; ++wait) {
        boost::system::error_code error;
        // On failure file_size returns the largest uintmax_t, which would pass as growth, so the
        // error has to be looked at too. It stands to the right of && because the call on the left
        // is what sets it.
        if (boost::filesystem::file_size(path, error) > size && !error)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs a query for the first column of its first row. The check is an EXPECT because a fatal gtest
// assertion can only stand in a function that returns void.
std::string QueryText(SqliteConnection& db, const std::string& sql)
{
    SqliteStatement statement = db.Prepare(sql);
    EXPECT_EQ(statement.Step(), SqliteStatement::StepResult::Row) << sql << statement.ErrorMessage();
    return statement.Text(0);
}

// Members are initialised in the order of their declaration, so folder has to stand before path,
// which is built from it.
class SqliteConnectionTest : public ::testing::Test {
protected:
    TempDir folder;
    std::string path = folder.file("store");

    // Returns null when the open fails; the EXPECT here only records that, so each caller asserts
    // the pointer before using it.
    std::unique_ptr<SqliteConnection> OpenWithTable()
    {
        auto db = SqliteConnection::Open(path, SqliteConnection::kReadWriteCreate);
        EXPECT_TRUE(db);
        if (db) {
            // IF NOT EXISTS lets this run on a store that has the table already. The text key
            // leaves SQLite's own rowid in place, which gives the tests insertion order, and makes
            // a repeated k an error.
            EXPECT_TRUE(db->Execute("CREATE TABLE IF NOT EXISTS t (k TEXT PRIMARY KEY, n INTEGER, v TEXT);"));
        }
        return db;
    }
};

TEST_F(SqliteConnectionTest, OpenAppliesTheSharedSettings)
{
    auto db = OpenWithTable();
    ASSERT_TRUE(db);
    EXPECT_EQ(QueryText(*db, "PRAGMA journal_mode;"), "wal");
    // SQLite answers this with a number, 1 for full. It takes the change from none only before the
    // first table exists, so reading it after the CREATE TABLE shows that the setting came early
    // enough.
    EXPECT_EQ(QueryText(*db, "PRAGMA auto_vacuum;"), "1");
    EXPECT_EQ(QueryText(*db, "PRAGMA synchronous;"), "1");
    EXPECT_EQ(QueryText(*db, "PRAGMA temp_store;"), "2");
    EXPECT_EQ(QueryText(*db, "PRAGMA cache_size;"), "10000");
    // In milliseconds: how long a statement retries on a lock held by another connection. The
    // tests with two writers below depend on it.
    EXPECT_EQ(QueryText(*db, "PRAGMA busy_timeout;"), "500");
}

TEST_F(SqliteConnectionTest, OpenFailsWhereNoFileCanBe)
{
    boost::filesystem::create_directory(folder.file("folder"));
    EXPECT_FALSE(SqliteConnection::Open(folder.file("folder"), SqliteConnection::kReadWriteCreate));
    EXPECT_FALSE(SqliteConnection::Open(folder.file("missing/store"), SqliteConnection::kReadWriteCreate));
    // Opening for reading must not create the file, so an absent one is a failure, and the next
    // check shows that the attempt left nothing behind.
    EXPECT_FALSE(SqliteConnection::Open(folder.file("never"), SqliteConnection::kReadOnly));
    EXPECT_FALSE(boost::filesystem::exists(folder.file("never")));
}

TEST_F(SqliteConnectionTest, BoundValuesKeepTheirTypesAndBytes)
{
    auto db = OpenWithTable();
    ASSERT_TRUE(db);
    // Quotes and SQL in a value must stay data. The length 3 keeps the zero byte inside the fourth
    // text; made from the literal alone, it would end after the a.
    const std::string texts[] = {"it's", "x'); DROP TABLE t; --", "日本語", std::string("a\0b", 3), ""};
    std::int64_t n = -5;
    for (const std::string& text : texts) {
        SqliteStatement insert = db->Prepare("INSERT INTO t (k, n, v) VALUES (?1, ?2, ?3);");
        // n runs from -5 to -1 over these five rows, so row i holds -5 + i, which the check below
        // recomputes. The held inserts further down go on from 0.
        insert.BindText(1, text).BindInteger(2, n++).BindNull(3);
        ASSERT_TRUE(insert.Run()) << insert.ErrorMessage();
    }
    SqliteStatement wide = db->Prepare("INSERT INTO t (k, n, v) VALUES (?1, ?2, ?3);");
    // The wide text must come back as the UTF-8 bytes of the narrow literal compared below, and
    // INT64_MIN is the lower end of what an SQLite integer can hold.
    wide.BindText(1, std::wstring(L"Übersicht")).BindInteger(2, INT64_MIN).BindText(3, std::string("x"));
    ASSERT_TRUE(wide.Run());

    SqliteStatement select = db->Prepare("SELECT k, typeof(n), n, v FROM t ORDER BY rowid;");
    // ReadAll hands out values as optional text: integers are compared in decimal, and a NULL is
    // an optional without a value, distinct from any string.
    SqliteRows rows;
    ASSERT_TRUE(select.ReadAll(rows));
    ASSERT_EQ(rows.columns, (std::vector<std::string>{"k", "typeof(n)", "n", "v"}));
    ASSERT_EQ(rows.rows.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(rows.rows[i][0], texts[i]);
        EXPECT_EQ(rows.rows[i][1], std::string("integer"));
        EXPECT_EQ(rows.rows[i][2], std::to_string(-5 + static_cast<int>(i)));
        EXPECT_FALSE(rows.rows[i][3].has_value());
    }
    EXPECT_EQ(rows.rows[5][0], std::string("Übersicht"));
    EXPECT_EQ(rows.rows[5][2], std::to_string(INT64_MIN));

    // Read in place, a row's text has the same bytes.
    SqliteStatement again = db->Prepare("SELECT k FROM t ORDER BY rowid;");
    for (const std::string& text : texts) {
        ASSERT_EQ(again.Step(), SqliteStatement::StepResult::Row);
        // The view is compared before the next Step, since SQLite may reuse the memory of a row
        // once the statement moves on.
        EXPECT_EQ(again.TextView(0), text);
    }

    // Held texts go in without SQLite's copy, with the same bytes, and the
    // statement given back keeps none of them for its next user.
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        SqliteStatement held = db->Prepare("INSERT INTO t (k, n, v) VALUES (?1, ?2, ?3);");
        // Without a copy in SQLite, the bytes must stay alive and unchanged until Run has read
        // them. So the key is a named variable; a temporary would be gone at the end of the
        // binding line.
        const std::string key = "held " + std::to_string(i);
        held.BindHeldText(1, key).BindInteger(2, n++).BindHeldText(3, texts[i]);
        ASSERT_TRUE(held.Run()) << held.ErrorMessage();
    }
    // The same SQL as the held inserts, so it may get their statement again. Parameters 2 and 3
    // are left out on purpose: a value that stayed bound would end up in this row.
    SqliteStatement unbound = db->Prepare("INSERT INTO t (k, n, v) VALUES (?1, ?2, ?3);");
    unbound.BindText(1, std::string("unbound"));
    ASSERT_TRUE(unbound.Run());
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        SqliteStatement value = db->Prepare("SELECT v FROM t WHERE k = ?1;");
        value.BindText(1, "held " + std::to_string(i));
        ASSERT_EQ(value.Step(), SqliteStatement::StepResult::Row);
        EXPECT_EQ(value.TextView(0), texts[i]);
    }
    // quote turns NULL into the word NULL. Without it, joining two NULLs gives NULL again, and
    // there would be no text to compare.
    EXPECT_EQ(QueryText(*db, "SELECT quote(v) || quote(n) FROM t WHERE k = 'unbound';"), "NULLNULL");
}

TEST_F(SqliteConnectionTest, FailuresAreKeptAndReported)
{
    auto db = OpenWithTable();
    ASSERT_TRUE(db);
    // A statement that cannot be prepared is still returned as an object: it reports itself
    // invalid, carries SQLite's message, and its Run fails.
    SqliteStatement bad = db->Prepare("SELECT * FROM nowhere;");
    EXPECT_FALSE(bad.IsValid());
    EXPECT_NE(bad.ErrorMessage().find("no such table"), std::string::npos);
    EXPECT_FALSE(bad.Run());

    SqliteStatement outOfRange = db->Prepare("INSERT INTO t (k) VALUES (?1);");
    // There is one parameter, so index 2 does not exist. The failed bind must be remembered until
    // Run, because the insert alone could succeed: SQLite accepts a NULL in a text primary key.
    outOfRange.BindText(2, std::string("x"));
    EXPECT_FALSE(outOfRange.Run());
    EXPECT_FALSE(outOfRange.ErrorMessage().empty());

    SqliteStatement insert = db->Prepare("INSERT INTO t (k) VALUES (?1);");
    ASSERT_TRUE(insert.BindText(1, std::string("same")).Run());
    SqliteStatement again = db->Prepare("INSERT INTO t (k) VALUES (?1);");
    EXPECT_FALSE(again.BindText(1, std::string("same")).Run());
    EXPECT_NE(again.ErrorMessage().find("UNIQUE"), std::string::npos);

    std::string message;
    EXPECT_FALSE(db->Execute("ALTER TABLE t ADD COLUMN n INTEGER;", &message));
    EXPECT_NE(message.find("duplicate column name"), std::string::npos);
}

// A statement given back is reused reset and unbound; one still in use is
// not handed out twice.
TEST_F(SqliteConnectionTest, ReusedStatementsStartAfresh)
{
    auto db = OpenWithTable();
    ASSERT_TRUE(db);
    for (int i = 0; i < 3; ++i) {
        SqliteStatement insert = db->Prepare("INSERT INTO t (k, n) VALUES (?1, ?2);");
        insert.BindText(1, "k" + std::to_string(i)).BindInteger(2, i);
        ASSERT_TRUE(insert.Run());
    }
    {
        // Parameter 2 was last bound to 2 by the loop. Were that binding kept in the reused
        // statement, this row would get n = 2 instead of NULL.
        SqliteStatement unbound = db->Prepare("INSERT INTO t (k, n) VALUES (?1, ?2);");
        unbound.BindText(1, std::string("only key"));
        ASSERT_TRUE(unbound.Run());
    }
    EXPECT_EQ(QueryText(*db, "SELECT quote(n) FROM t WHERE k = 'only key';"), "NULL");

    SqliteStatement outer = db->Prepare("SELECT k FROM t ORDER BY n;");
    ASSERT_EQ(outer.Step(), SqliteStatement::StepResult::Row);
    // The SQL equals that of outer, which stands on its first row. Sharing one statement would let
    // ReadAll run outer to its end, and its next Step would not find the second row.
    SqliteStatement inner = db->Prepare("SELECT k FROM t ORDER BY n;");
    SqliteRows all;
    ASSERT_TRUE(inner.ReadAll(all));
    EXPECT_EQ(all.rows.size(), 4u);
    ASSERT_EQ(outer.Step(), SqliteStatement::StepResult::Row);
    // SQLite sorts NULL before numbers, so the order is only key, k0, k1, k2, and the second step
    // lands on k0.
    EXPECT_EQ(outer.Text(0), "k0");
}

TEST_F(SqliteConnectionTest, TransactionCommitsOrRollsBack)
{
    auto db = OpenWithTable();
    ASSERT_TRUE(db);
    {
        SqliteTransaction transaction(*db);
        ASSERT_TRUE(transaction.IsActive());
        ASSERT_TRUE(db->Prepare("INSERT INTO t (k) VALUES ('kept');").Run());
        EXPECT_TRUE(transaction.Commit());
    }
    {
        // This block ends without a Commit, so the destructor rolls the insert back.
        SqliteTransaction transaction(*db);
        ASSERT_TRUE(db->Prepare("INSERT INTO t (k) VALUES ('dropped');").Run());
    }
    EXPECT_EQ(QueryText(*db, "SELECT group_concat(k) FROM t;"), "kept");

    // A savepoint left without a release undoes only what came after it.
    {
        SqliteTransaction transaction(*db);
        {
            SqliteSavepoint savepoint(*db);
            ASSERT_TRUE(savepoint.IsActive());
            ASSERT_TRUE(db->Prepare("INSERT INTO t (k) VALUES ('released');").Run());
            EXPECT_TRUE(savepoint.Release());
        }
        {
            SqliteSavepoint savepoint(*db);
            ASSERT_TRUE(db->Prepare("INSERT INTO t (k) VALUES ('undone');").Run());
        }
        // Leaving the second savepoint must not end the transaction around it: this insert and the
        // released one both still reach the commit.
        ASSERT_TRUE(db->Prepare("INSERT INTO t (k) VALUES ('after');").Run());
        EXPECT_TRUE(transaction.Commit());
    }
    EXPECT_EQ(QueryText(*db, "SELECT group_concat(k) FROM (SELECT k FROM t ORDER BY k);"),
              "after,kept,released");

    // A second writer waits for the busy time-out, then is refused.
    auto other = SqliteConnection::Open(path, SqliteConnection::kReadWriteCreate);
    ASSERT_TRUE(other);
    SqliteTransaction held(*db);
    ASSERT_TRUE(held.IsActive());
    // The first transaction has run no statement yet, and the second is refused as it begins. So
    // the write lock is taken at the start, not at the first write. Both are declared after the
    // connections and therefore end before these close.
    SqliteTransaction refused(*other);
    EXPECT_FALSE(refused.IsActive());
    EXPECT_NE(refused.ErrorMessage().find("locked"), std::string::npos);
    EXPECT_FALSE(refused.Commit());
}

// Two connections of one file write at once: each waits for the other
// within the busy time-out instead of failing.
TEST_F(SqliteConnectionTest, TwoConnectionsWriteConcurrently)
{
    auto first = OpenWithTable();
    auto second = SqliteConnection::Open(path, SqliteConnection::kReadWriteCreate);
    ASSERT_TRUE(first && second);
    // Each insert commits by itself, so the two threads contend for the write lock again and
    // again. The prefixes keep the keys apart, so a uniqueness error cannot be behind a failure.
    auto write = [](SqliteConnection& db, const std::string& prefix, int& failures) {
        for (int i = 0; i < 200; ++i) {
            SqliteStatement insert = db.Prepare("INSERT INTO t (k, n) VALUES (?1, ?2);");
            if (!insert.BindText(1, prefix + std::to_string(i)).BindInteger(2, i).Run()) {
                ++failures;
            }
        }
    };
    int firstFailures = 0;
    int secondFailures = 0;
    // std::thread copies its arguments, hence std::ref for the connection and the counter. Each
    // thread has its own of both, and the counters are read after the joins, so no lock is needed.
    std::thread a(write, std::ref(*first), "a", std::ref(firstFailures));
    std::thread b(write, std::ref(*second), "b", std::ref(secondFailures));
    a.join();
    b.join();
    EXPECT_EQ(firstFailures, 0);
    EXPECT_EQ(secondFailures, 0);
    EXPECT_EQ(QueryText(*first, "SELECT count(*) FROM t;"), "400");
}

// A store whose log the checkpointer copies: the copy needs no checkpoint of
// the store's own connection, no close, and no copy in the commits.
TEST_F(SqliteConnectionTest, ALogPastItsSizeIsCopiedBackBesideTheConnection)
{
    SqliteCheckpointer checkpointer;
    auto db = OpenWithTable();
    ASSERT_TRUE(db);
    db->CopyLogBeside(checkpointer, 8);
    // With SQLite's automatic checkpoint off, growth of the main file while the connection is open
    // points to the checkpointer.
    EXPECT_EQ(QueryText(*db, "PRAGMA wal_autocheckpoint;"), "0") << "the commits still copy the log";
    const std::string row(4096, 'x');
    for (int i = 0; i < 64; ++i) {
        SqliteStatement insert = db->Prepare("INSERT INTO t (k, v) VALUES (?1, ?2);");
        insert.BindText(1, std::to_string(i)).BindText(2, row);
        ASSERT_TRUE(insert.Run()) << insert.ErrorMessage();
    }
    // The rows hold 64 * 4096 = 262144 bytes of text and the bound is half of that, 131072, since
    // the latest commits may still be in the log alone.
    EXPECT_TRUE(FileGrowsPast(path, 32 * row.size())) << "no copy came";
    EXPECT_EQ(QueryText(*db, "SELECT count(*) FROM t;"), "64");
}

// The store's close as without a checkpointer, also once its second
// connection is open: a last close copies the log back and removes it, a
// close that skips the copy leaves it; the second one is never the last.
TEST_F(SqliteConnectionTest, TheCloseCopiesTheLogOrLeavesItAsAsked)
{
    const std::string big(4096, 'x');
    for (const bool beside : {false, true}) {
        for (const bool skip : {false, true}) {
            SCOPED_TRACE(std::string(beside ? "beside, " : "") + (skip ? "skipped" : "last close"));
            // Every round starts without a store. The log and its index have to go too, or SQLite
            // could take them for those of the new file.
            boost::filesystem::remove(path);
            boost::filesystem::remove(path + "-wal");
            boost::filesystem::remove(path + "-shm");
            SqliteCheckpointer checkpointer;
            {
                auto db = OpenWithTable();
                ASSERT_TRUE(db);
                if (beside) {
                    db->CopyLogBeside(checkpointer, 4);
                    // One commit brings in all ten rows, so a copy of committed data cannot hold
                    // just some of them. They carry 40960 bytes, and the wait below is for growth
                    // past 8 * 4096 = 32768.
                    SqliteTransaction many(*db);
                    for (int i = 0; i < 10; ++i) {
                        SqliteStatement insert = db->Prepare("INSERT INTO t (k, v) VALUES (?1, ?2);");
                        insert.BindText(1, "early" + std::to_string(i)).BindText(2, big);
                        ASSERT_TRUE(insert.Run());
                    }
                    ASSERT_TRUE(many.Commit());
                    ASSERT_TRUE(FileGrowsPast(path, 8 * big.size())) << "no copy came";
                }
                // Too small for a copy of its own.
                ASSERT_TRUE(db->Prepare("INSERT INTO t (k) VALUES ('row');").Run());
                // Declared after db, this half-read statement is given back before the connection
                // closes. Left open, it would keep SQLite from closing the database.
                SqliteStatement unfinished = db->Prepare("SELECT k FROM t;");
                ASSERT_EQ(unfinished.Step(), SqliteStatement::StepResult::Row);
                EXPECT_TRUE(boost::filesystem::exists(path + "-wal"));
                if (skip)
                    db->SkipCheckpointOnClose();
            }
            if (!skip) {
                EXPECT_FALSE(boost::filesystem::exists(path + "-wal"));
                auto reader = SqliteConnection::Open(path, SqliteConnection::kReadOnly);
                ASSERT_TRUE(reader);
                EXPECT_EQ(QueryText(*reader, "SELECT count(*) FROM t WHERE k = 'row';"), "1");
                // Ten early rows and the late one make 11; without the checkpointer there is the
                // late one alone.
                EXPECT_EQ(QueryText(*reader, "SELECT count(*) FROM t;"), beside ? "11" : "1");
                continue;
            }
            // The file alone holds none of the rows the log kept.
            ASSERT_TRUE(boost::filesystem::exists(path + "-wal"));
            EXPECT_GT(boost::filesystem::file_size(path + "-wal"), 0u);
            // Removing the log drops the commits that were in it alone, so the reader sees just
            // what had been copied into the main file.
            boost::filesystem::remove(path + "-wal");
            boost::filesystem::remove(path + "-shm");
            auto reader = SqliteConnection::Open(path, SqliteConnection::kReadOnly);
            ASSERT_TRUE(reader);
            SqliteStatement rows = reader->Prepare("SELECT count(*) FROM t WHERE k = 'row';");
            // Without a checkpointer even the CREATE TABLE was still in the log, so the query
            // finds no table and yields no row.
            if (!beside) {
                EXPECT_NE(rows.Step(), SqliteStatement::StepResult::Row) << "the table reached the file";
                continue;
            }
            ASSERT_EQ(rows.Step(), SqliteStatement::StepResult::Row) << rows.ErrorMessage();
            EXPECT_EQ(rows.Text(0), "0") << "the row reached the file";
            // The early rows were copied while the connection was open; the late one, counted as 0
            // above, was lost with the log.
            EXPECT_EQ(QueryText(*reader, "SELECT count(*) FROM t;"), "10");
        }
    }
}

} // namespace
