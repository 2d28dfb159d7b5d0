// The relay buffer store on real spool files under a temporary receive
// folder, with the local clock set by the tests for the time-outs.
#include "agent/relay/ViaTransferInfoList.h"

#include "common/util/Clock.h"
#include "engine/config/TolvagentConfig.h"

#include "tests/support/TempDir.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;

// The monotonic clock the time-outs read; tests move it.
CTolvClock::SteadyTime g_listNow = CTolvClock::SteadyTime(std::chrono::hours(1000));
CTolvClock::SteadyTime FixedNow()
{
    return g_listNow;
}
pt::ptime WallSetBack()
{
    return pt::microsec_clock::local_time() - pt::hours(2);
}

class ViaTransferInfoListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteWholeFile(std::string(std::getenv("TOLVANE_CONFIG_DIR")) + "/tolvagent.conf",
                       R"({"tolvagent_path": ")" + agent.path() + R"(", "dest_path": ")" + dest.path() +
                           R"("})");
        ASSERT_TRUE(CTolvagentConfig::Instance()->Parse());
        CTolvClock::SetSteadySource(FixedNow);
        store = CViaTransferInfoList::Instance();
    }
    void TearDown() override
    {
        store.reset();
        CViaTransferInfoList::FreeInstance();
        CTolvClock::SetSteadySource(nullptr);
        CTolvClock::SetLocalSource(nullptr);
        CTolvagentConfig::FreeInstance();
    }

    bool Push(const std::wstring& name, std::uint64_t start, std::uint64_t end, const std::string& bytes,
              const std::wstring& transfer = L"t1")
    {
        return store->PushTransferSlice(transfer, L"/client/" + name, name, 100, start, end, false,
                                        bytes.data(), bytes.size());
    }
    std::string Read(const std::wstring& name, std::uint64_t end, std::uint64_t capacity)
    {
        std::string buffer(capacity, '\0');
        buffer.resize(store->GetTransferBuffer(L"t1", name, end, &buffer[0], capacity));
        return buffer;
    }

    TempDir agent;
    TempDir dest;
    std::shared_ptr<CViaTransferInfoList> store;
};

TEST_F(ViaTransferInfoListTest, PushCreatesRecordsMarkerAndSpoolAndReadsBackInPieces)
{
    ASSERT_TRUE(Push(L"a.bin", 0, 9, "01234"));
    EXPECT_TRUE(store->ExistViaTransferFileInfo(L"t1", L"a.bin"));
    EXPECT_TRUE(fs::is_directory(dest.file("t1")));
    EXPECT_TRUE(fs::exists(dest.file("t1/a.bin")));
    EXPECT_EQ(fs::file_size(dest.file("t1/a.bin")), 0u);
    EXPECT_EQ(ReadWholeFile(dest.file("t1/a.bin.9")), "01234");
    EXPECT_EQ(store->GetReceiveLength(L"t1", L"a.bin", 9), 5u);

    // Same end offset, another start: appended to the same slice, which keeps
    // its first start offset.
    ASSERT_TRUE(Push(L"a.bin", 3, 9, "56789"));
    EXPECT_EQ(ReadWholeFile(dest.file("t1/a.bin.9")), "0123456789");
    EXPECT_EQ(store->GetViaTransferSliceCount(L"t1", L"a.bin"), 1);

    EXPECT_EQ(Read(L"a.bin", 9, 4), "0123");
    EXPECT_EQ(Read(L"a.bin", 9, 100), "456789");
    EXPECT_EQ(Read(L"a.bin", 9, 100), "");
    EXPECT_EQ(Read(L"a.bin", 99, 100), "");
    EXPECT_EQ(Read(L"nothing", 9, 100), "");

    // A push after the reads extends what is pending.
    ASSERT_TRUE(Push(L"a.bin", 0, 9, "AB"));
    EXPECT_EQ(Read(L"a.bin", 9, 100), "AB");
}

TEST_F(ViaTransferInfoListTest, SendLengthAheadOfReceiveHoldsBackUntilPushesPassIt)
{
    ASSERT_TRUE(Push(L"a.bin", 0, 99, "abc"));
    // Resume information of a receiver that holds 5 bytes of the slice.
    store->PushViaTransferFileInfo(
        L"t1", L"", L"a.bin", 100, false,
        LR"({"fileSliceList":[{"transferStartOffset":0,"transferEndOffset":99,"totalTransferBytes":5}]})");
    EXPECT_EQ(store->GetSendLength(L"t1", L"a.bin", 99), 5u);
    EXPECT_EQ(Read(L"a.bin", 99, 100), "");
    ASSERT_TRUE(Push(L"a.bin", 0, 99, "defgh"));
    EXPECT_EQ(Read(L"a.bin", 99, 100), "fgh");
}

TEST_F(ViaTransferInfoListTest, LeftoverSpoolIsReusedWithoutTruncationAndOldBytesNeverReturned)
{
    fs::create_directories(dest.file("t1"));
    WriteWholeFile(dest.file("t1/a.bin.9"), "OLDOLDOLD");
    ASSERT_TRUE(Push(L"a.bin", 0, 9, "new"));
    EXPECT_EQ(ReadWholeFile(dest.file("t1/a.bin.9")), "newOLDOLD");
    EXPECT_EQ(Read(L"a.bin", 9, 100), "new");
}

TEST_F(ViaTransferInfoListTest, RemovalsDeleteWhatTheyOwnOnDisk)
{
    ASSERT_TRUE(Push(L"a.bin", 0, 9, "0123456789"));
    ASSERT_TRUE(Push(L"a.bin", 10, 19, "0123456789"));
    store->RemoveViaTransferSlice(L"t1", L"a.bin", 9);
    EXPECT_FALSE(fs::exists(dest.file("t1/a.bin.9")));
    EXPECT_EQ(Read(L"a.bin", 9, 100), "");
    store->RemoveViaTransferSlice(L"t1", L"a.bin", 9);

    store->RemoveViaTransferFileInfo(L"t1", L"a.bin");
    EXPECT_FALSE(store->ExistViaTransferFileInfo(L"t1", L"a.bin"));
    EXPECT_FALSE(fs::exists(dest.file("t1/a.bin")));
    EXPECT_TRUE(fs::exists(dest.file("t1/a.bin.19")));

    // A new registry after FreeInstance; the files of the old one stay.
    ASSERT_TRUE(Push(L"b.bin", 0, 9, "x"));
    store.reset();
    CViaTransferInfoList::FreeInstance();
    store = CViaTransferInfoList::Instance();
    EXPECT_FALSE(store->ExistViaTransferFileInfo(L"t1", L"b.bin"));
    EXPECT_TRUE(fs::exists(dest.file("t1/b.bin.9")));
}

TEST_F(ViaTransferInfoListTest, NamesThatAreNotOnePathComponentCreateNothing)
{
    const struct {
        std::wstring transfer;
        std::wstring name;
    } cases[] = {{L"t1", L".."},    {L"t1", L"."},      {L"t1", L"a/b"}, {L"t1", L""},
                 {L"..", L"a.bin"}, {L"x/y", L"a.bin"}, {L".", L"a.bin"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.transfer.begin(), c.transfer.end()) + " " +
                     std::string(c.name.begin(), c.name.end()));
        EXPECT_FALSE(Push(c.name, 0, 9, "data", c.transfer));
        EXPECT_FALSE(store->PushViaTransferFileInfo(c.transfer, L"", c.name, 1, false, L""));
        EXPECT_FALSE(store->ExistViaTransferFileInfo(c.transfer, c.name));
    }
    EXPECT_TRUE(fs::is_empty(dest.path()));
}

TEST_F(ViaTransferInfoListTest, TimeOutsCountWholeSecondsPastSixty)
{
    EXPECT_FALSE(store->SendTimeOut(L"unknown"));
    EXPECT_FALSE(store->ReceiveTimeOut(L"unknown"));
    store->PushViaTransferInfo(L"t1");
    EXPECT_FALSE(store->SendTimeOut(L"t1"));
    const CTolvClock::SteadyTime start = g_listNow;
    g_listNow = start + std::chrono::microseconds(60900000);
    EXPECT_FALSE(store->SendTimeOut(L"t1"));
    EXPECT_FALSE(store->ReceiveTimeOut(L"t1"));
    g_listNow = start + std::chrono::seconds(61);
    EXPECT_TRUE(store->SendTimeOut(L"t1"));
    EXPECT_TRUE(store->ReceiveTimeOut(L"t1"));
    // A second push keeps the record and its times.
    store->PushViaTransferInfo(L"t1");
    EXPECT_TRUE(store->SendTimeOut(L"t1"));
    store->SetPreviousSendTime(L"t1");
    EXPECT_FALSE(store->SendTimeOut(L"t1"));
    EXPECT_TRUE(store->ReceiveTimeOut(L"t1"));
    // The wall clock has no say: set back, the receive side is still timed
    // out and the send side still is not.
    CTolvClock::SetLocalSource(WallSetBack);
    EXPECT_TRUE(store->ReceiveTimeOut(L"t1"));
    EXPECT_FALSE(store->SendTimeOut(L"t1"));
    g_listNow = start;
}

TEST_F(ViaTransferInfoListTest, ResumeInformationWrittenForSlicesNotUploaded)
{
    EXPECT_EQ(store->GetResumeViaTransferFileInfo(L"t1", L"a.bin"), L"");
    ASSERT_TRUE(store->PushViaTransferFileInfo(L"t1", L"", L"a.bin", 100, false, L""));
    EXPECT_EQ(store->GetResumeViaTransferFileInfo(L"t1", L"a.bin"), L"");

    ASSERT_TRUE(Push(L"a.bin", 0, 524287, std::string(524288, 'x')));
    ASSERT_TRUE(Push(L"a.bin", 524288, 600000, "yy"));
    EXPECT_EQ(
        store->GetResumeViaTransferFileInfo(L"t1", L"a.bin"),
        LR"({"transferId":"t1","filePath":"","fileName":"a.bin","fileSize":100,"isFolder":false,)"
        LR"("fileSliceList":[{"transferStartOffset":0,"transferEndOffset":524287,"totalTransferBytes":524288,)"
        LR"("transferCompleted":false},{"transferStartOffset":524288,"transferEndOffset":600000,)"
        LR"("totalTransferBytes":2,"transferCompleted":false}]})");

    store->IsDownloadCompletedViaTransferSlice(L"t1", L"a.bin", 524287, true);
    store->IsUploadCompletedViaTransferSlice(L"t1", L"a.bin", 600000, true);
    EXPECT_EQ(
        store->GetResumeViaTransferFileInfo(L"t1", L"a.bin"),
        LR"({"transferId":"t1","filePath":"","fileName":"a.bin","fileSize":100,"isFolder":false,)"
        LR"("fileSliceList":[{"transferStartOffset":0,"transferEndOffset":524287,"totalTransferBytes":524288,)"
        LR"("transferCompleted":true}]})");
    store->IsUploadCompletedViaTransferSlice(L"t1", L"a.bin", 524287, true);
    EXPECT_EQ(store->GetResumeViaTransferFileInfo(L"t1", L"a.bin"),
              LR"({"transferId":"t1","filePath":"","fileName":"a.bin","fileSize":100,"isFolder":false,)"
              LR"("fileSliceList":[]})");
}

TEST_F(ViaTransferInfoListTest, ResumeInformationLoaded)
{
    // Text that is no JSON object changes nothing.
    for (const wchar_t* text : {L"", L"[1,2]", L"42", L"{broken", LR"({"fileSliceList":[]})"}) {
        ASSERT_TRUE(store->PushViaTransferFileInfo(L"t1", L"", L"a.bin", 100, false, text));
        EXPECT_EQ(store->GetViaTransferSliceCount(L"t1", L"a.bin"), 0);
    }
    // A new slice starts with nothing pending; its spool belongs to this
    // transfer whatever id the text names; strings of digits read as numbers.
    ASSERT_TRUE(store->PushViaTransferFileInfo(
        L"t1", L"", L"a.bin", 100, false,
        LR"({"transferId":"../../elsewhere","fileSliceList":[7,{"transferStartOffset":"10","transferEndOffset":19,)"
        LR"("totalTransferBytes":"4","downloadCompleted":"no"}]})"));
    EXPECT_EQ(store->GetReceiveLength(L"t1", L"a.bin", 19), 4u);
    EXPECT_EQ(store->GetSendLength(L"t1", L"a.bin", 19), 4u);
    EXPECT_TRUE(store->IsDownloadCompletedViaTransferSlice(L"t1", L"a.bin", 19));
    EXPECT_EQ(Read(L"a.bin", 19, 100), "");
    ASSERT_TRUE(Push(L"a.bin", 10, 19, "ef"));
    EXPECT_EQ(ReadWholeFile(dest.file("t1/a.bin.19")).substr(4), "ef");
    EXPECT_EQ(Read(L"a.bin", 19, 100), "ef");

    // An existing slice: send length and flag change, receive length stays.
    ASSERT_TRUE(Push(L"a.bin", 20, 29, "0123456789"));
    ASSERT_TRUE(store->PushViaTransferFileInfo(
        L"t1", L"", L"a.bin", 100, false,
        LR"({"fileSliceList":[{"transferEndOffset":29,"totalTransferBytes":8,"downloadCompleted":true}]})"));
    EXPECT_EQ(store->GetReceiveLength(L"t1", L"a.bin", 29), 10u);
    EXPECT_EQ(store->GetSendLength(L"t1", L"a.bin", 29), 8u);
    EXPECT_TRUE(store->IsDownloadCompletedViaTransferSlice(L"t1", L"a.bin", 29));
    EXPECT_EQ(Read(L"a.bin", 29, 100), "89");
    EXPECT_FALSE(fs::exists(dest.file("elsewhere")));
}

} // namespace
} // namespace tolv::test
