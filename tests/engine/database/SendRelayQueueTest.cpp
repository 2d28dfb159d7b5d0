// The send-relay slice queue: completed slices and virtual files waiting to
// be announced to a relay destination, handed out as one JSON list.
#include "tests/engine/database/DatabaseTestSupport.h"

#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace tolv::test {
namespace {

// The id selects the relay destination whose store SetUp opens. The table name goes into the
// tests' raw SQL, so it has to match the table the manager creates.
const std::string kRelayId = "d4c3b2a1-0f9e-4d8c-b7a6-958473625140";
const std::string kRelayTable = "sendRelayFileSlice_table";

std::shared_ptr<CUploadFileInfo> File(const std::string& uniqueId, const std::wstring& name,
                                      std::uint64_t size)
{
    auto file = std::make_shared<CUploadFileInfo>();
    file->SetUniqueId(uniqueId);
    file->SetFileName(name);
    file->SetFileSize(size);
    file->SetNewFileName(L"server " + name);
    file->SetFolderName(L"sub");
    return file;
}

// Both offsets are inclusive, so 0 and 99 are announced as a sliceSize of 100. The digest is only
// carried through to the list; nothing here computes it from data.
std::shared_ptr<CFileSlice> Slice(std::uint64_t start, std::uint64_t end,
                                  const std::wstring& digest = L"d41d8c")
{
    auto slice = std::make_shared<CFileSlice>();
    slice->SetTransferStartOffset(start);
    slice->SetTransferEndOffset(end);
    slice->SetIntegrityValue(digest);
    return slice;
}

class SendRelayQueueTest : public DatabaseTest {
protected:
    // The base SetUp has to run first because the next step already uses manager. A failed ASSERT
    // here makes GoogleTest skip the test body, so no test runs against a missing table.
    void SetUp() override
    {
        DatabaseTest::SetUp();
        ASSERT_TRUE(manager->CreateSendRelayFileSliceTable(kRelayId));
    }
    std::string Store() const { return TransferFile(kRelayId, "sendRelayFileSlice"); }
    // Both arguments are pasted into the SQL as they are, so a text literal needs its own quotes.
    // The default condition 1 holds for every row; a test that relies on it needs rows that agree
    // on the expression.
    std::string Cell(const std::string& expression, const std::string& where = "1")
    {
        return QueryValue(Store(), "SELECT " + expression + " FROM " + kRelayTable + " WHERE " + where + ";");
    }
    // The list and the ids of one read.
    std::pair<std::string, std::vector<std::string>> Read()
    {
        // The marker separates a list that was not written from one written with no elements: an
        // empty queue leaves "untouched", while a queue of unusable rows yields "[]".
        std::string list = "untouched";
        std::vector<std::string> ids = manager->GetSendRelayFileSlice(kRelayId, list);
        return {list, ids};
    }
};

using Ids = std::vector<std::string>;

TEST_F(SendRelayQueueTest, SlicesOfOneFileShareOneElement)
{
    const auto file = File("u1", L"a.txt", 200);
    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, file, Slice(0, 99), L"MD5"));
    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, file, Slice(100, 199, L"0cc175"), L"MD5"));
    // This repeats the id u1_0, which is built from the file id and the start offset, so the count
    // at the end stays 2.
    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, file, Slice(0, 99), L"MD5")); // again: one row
    EXPECT_EQ(Cell("integrityType"), "md5");
    // Three type names and two flags are joined into one text: numbers must be stored as integers
    // rather than text, and both flags must be 0 for a plain file.
    EXPECT_EQ(
        Cell("typeof(fileSize) || typeof(startOffset) || typeof(sliceSize) || encryptFile || virtualFile"),
        "integerintegerinteger00");
    const auto [list, ids] = Read();
    EXPECT_EQ(ids, (Ids{"u1_0", "u1_100"}));
    // The two rows share a file id, so the file's fields appear once and the slices are collected
    // in one array, in the order they were stored.
    EXPECT_EQ(list,
              "[{\"fileId\":\"u1\",\"fileName\":\"a.txt\",\"printFileName\":\"a.txt\",\"fileSize\":200,"
              "\"serverFileName\":\"server a.txt\",\"subFolder\":\"sub\",\"isFolder\":false,"
              "\"encrypt\":false,\"isVirtualFile\":false,\"slice\":["
              "{\"startOffset\":0,\"sliceSize\":100,\"integrityType\":\"md5\",\"integrityValue\":\"d41d8c\"},"
              "{\"startOffset\":100,\"sliceSize\":100,\"integrityType\":\"md5\","
              "\"integrityValue\":\"0cc175\"}]}]");
    EXPECT_EQ(manager->GetSendRelayFileSliceCount(kRelayId), 2);
}

// A virtual file's row id ends in its size where a slice's ends in the start offset. The two v2
// rows therefore become v2_10 and v2_20: both ids come back, but the list has one v2 element, with
// the first row's size of 10.
TEST_F(SendRelayQueueTest, VirtualFilesEncryptedFilesAndEmptyFiles)
{
    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, "v1", L"Ordner \"neu\"", 0, true, true));
    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, "v2", L"named.bin", 10, false, true));
    ASSERT_TRUE(
        manager->InsertSendRelayFileSlice(kRelayId, "v2", L"named.bin", 20, false, true)); // another row

    auto encrypted = std::make_shared<CEncryptFileInfo>();
    encrypted->SetUniqueId("e1");
    encrypted->SetFileName(L"秘密.doc");
    encrypted->SetFileSize(100);
    encrypted->SetCrypt(true);
    // The announced fileSize is this encrypted size, 112, while the slice keeps the 100 bytes
    // given by its transfer offsets 0 to 99.
    encrypted->SetEncryptFileSize(112);
    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, encrypted, Slice(0, 99), L"sha1"));
    // For an empty file the inclusive range 0 to 0 would count one byte, yet the list must say
    // sliceSize 0. The empty integrity type is passed on as it is.
    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, File("z1", L"empty", 0), Slice(0, 0), L""));

    const auto [list, ids] = Read();
    EXPECT_EQ(ids, (Ids{"v1_0", "v2_10", "v2_20", "e1_0", "z1_0"}));
    EXPECT_EQ(
        list,
        "[{\"fileId\":\"v1\",\"fileName\":\"Ordner \\\"neu\\\"\",\"printFileName\":\"Ordner \\\"neu\\\"\","
        "\"fileSize\":0,\"serverFileName\":\"\",\"subFolder\":\"\",\"isFolder\":true,\"encrypt\":false,"
        "\"isVirtualFile\":true},"
        "{\"fileId\":\"v2\",\"fileName\":\"named.bin\",\"printFileName\":\"named.bin\",\"fileSize\":10,"
        "\"serverFileName\":\"\",\"subFolder\":\"\",\"isFolder\":false,\"encrypt\":false,"
        "\"isVirtualFile\":true},"
        "{\"fileId\":\"e1\",\"fileName\":\"秘密.doc\",\"printFileName\":\"秘密.doc\",\"fileSize\":112,"
        "\"serverFileName\":\"\",\"subFolder\":\"\",\"isFolder\":false,\"encrypt\":true,"
        "\"isVirtualFile\":false,\"slice\":[{\"startOffset\":0,\"sliceSize\":100,\"integrityType\":\"sha1\","
        "\"integrityValue\":\"d41d8c\"}]},"
        "{\"fileId\":\"z1\",\"fileName\":\"empty\",\"printFileName\":\"empty\",\"fileSize\":0,"
        "\"serverFileName\":\"server empty\",\"subFolder\":\"sub\",\"isFolder\":false,\"encrypt\":false,"
        "\"isVirtualFile\":false,\"slice\":[{\"startOffset\":0,\"sliceSize\":0,\"integrityType\":\"\","
        "\"integrityValue\":\"d41d8c\"}]}]");
    EXPECT_EQ(Cell("fileName", "id = 'e1_0'"), "秘密.doc"); // names stay plain
}

// Every slice row whose id goes back is in the list: slices of a file id
// that began as a virtual file give its element a slice array.
TEST_F(SendRelayQueueTest, SlicesAfterAVirtualFileOfTheSameIdAreAnnounced)
{
    // Virtual rows and slices of u1 alternate. The element keeps the fields of the first row: size
    // 200, virtual, no server name, although the later slices carry "server a.txt". The second
    // virtual row adds nothing to the list, but its id u1_300 must still come back or the sender
    // could not delete it.
    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, "u1", L"a.txt", 200, false, true));
    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, File("u1", L"a.txt", 200), Slice(0, 99), L"md5"));
    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, "u1", L"a.txt", 300, false, true));
    ASSERT_TRUE(
        manager->InsertSendRelayFileSlice(kRelayId, File("u1", L"a.txt", 200), Slice(100, 199), L"md5"));
    const auto [list, ids] = Read();
    EXPECT_EQ(ids, (Ids{"u1_200", "u1_0", "u1_300", "u1_100"}));
    EXPECT_EQ(list,
              "[{\"fileId\":\"u1\",\"fileName\":\"a.txt\",\"printFileName\":\"a.txt\",\"fileSize\":200,"
              "\"serverFileName\":\"\",\"subFolder\":\"\",\"isFolder\":false,\"encrypt\":false,"
              "\"isVirtualFile\":true,\"slice\":["
              "{\"startOffset\":0,\"sliceSize\":100,\"integrityType\":\"md5\",\"integrityValue\":\"d41d8c\"},"
              "{\"startOffset\":100,\"sliceSize\":100,\"integrityType\":\"md5\","
              "\"integrityValue\":\"d41d8c\"}]}]");
}

// Rows that can never be announced (no file id, a number that is none) are
// logged and their ids returned, so that the sender deletes them.
TEST_F(SendRelayQueueTest, RowsThatCannotBeAnnouncedAreLoggedAndReturned)
{
    // The row is written past the manager, with an empty file id and the remaining columns unset.
    // The read must return its id and still write a list, here one without elements.
    ExecuteOnStore(Store(),
                   "INSERT INTO " + kRelayTable + " (id, fileId, fileName) VALUES ('no file', '', 'x');");
    auto [list, ids] = Read();
    EXPECT_EQ(ids, (Ids{"no file"}));
    EXPECT_EQ(list, "[]");
    EXPECT_NE(ErrorLog().find("names no file id"), std::string::npos);

    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, File("u1", L"a", 10), Slice(0, 9), L"md5"));
    // The damaged row belongs to the same file as the good one, so skipping it must not cost u1
    // its element. SQLite keeps the word as text because it does not convert to a number.
    ExecuteOnStore(Store(), "INSERT INTO " + kRelayTable +
                                " (id, fileId, sliceSize) VALUES ('damaged', 'u1', 'big');");
    std::tie(list, ids) = Read();
    EXPECT_EQ(ids, (Ids{"no file", "u1_0", "damaged"}));
    EXPECT_NE(list.find("\"fileId\":\"u1\""), std::string::npos);
    EXPECT_EQ(list.find("big"), std::string::npos);
    EXPECT_NE(ErrorLog().find("\"sliceSize\" is no unsigned number"), std::string::npos);
}

// Reading marks nothing: what the sender deletes by id goes, what came
// after the read stays for the next one.
TEST_F(SendRelayQueueTest, ReadDeleteAndCount)
{
    auto [list, ids] = Read();
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(list, "untouched");
    EXPECT_EQ(manager->GetSendRelayFileSliceCount(kRelayId), 0);

    const auto file = File("u1", L"a", 300);
    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, file, Slice(0, 99), L"md5"));
    std::tie(list, ids) = Read();
    // This row arrives after the read, so ids still names just u1_0. The removal goes by those ids
    // and must leave u1_100 for the next read.
    ASSERT_TRUE(manager->InsertSendRelayFileSlice(kRelayId, file, Slice(100, 199), L"md5"));
    ASSERT_TRUE(manager->RemoveSendRelayFileSlice(kRelayId, ids));
    std::tie(list, ids) = Read();
    EXPECT_EQ(ids, (Ids{"u1_100"}));
    EXPECT_EQ(manager->GetSendRelayFileSliceCount(kRelayId), 1);

    // No table was ever created for this id. Inserts fail, reads are empty and leave the list
    // alone, the count is 0, and none of it is logged as an error.
    const std::string closed = "0b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";
    std::string untouched = "untouched";
    EXPECT_FALSE(manager->InsertSendRelayFileSlice(closed, file, Slice(0, 9), L"md5"));
    EXPECT_FALSE(manager->InsertSendRelayFileSlice(closed, "v", L"v", 1, false, true));
    EXPECT_TRUE(manager->GetSendRelayFileSlice(closed, untouched).empty());
    EXPECT_EQ(untouched, "untouched");
    EXPECT_EQ(manager->GetSendRelayFileSliceCount(closed), 0);
    EXPECT_EQ(ErrorLog(), "");

    // The store is still open but its table is gone. The answers are the same as for a store that
    // is not open, and only the log tells the two apart; a count of 0 therefore does not prove
    // that the queue is empty.
    ExecuteOnStore(Store(), "DROP TABLE " + kRelayTable + ";");
    EXPECT_FALSE(manager->InsertSendRelayFileSlice(kRelayId, file, Slice(0, 9), L"md5"));
    EXPECT_TRUE(manager->GetSendRelayFileSlice(kRelayId, untouched).empty());
    EXPECT_EQ(untouched, "untouched");
    EXPECT_EQ(manager->GetSendRelayFileSliceCount(kRelayId), 0);
    EXPECT_NE(ErrorLog().find("no such table"), std::string::npos);
}

} // namespace
} // namespace tolv::test
