// "/viatransfer" on the agent's local server in buffered mode: a sending
// and a receiving client meet in the relay buffer store, with real spool
// files under the test's receive folder; and the relay's request rules.
#include "agent/relay/ViaTransferInfoList.h"

#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/upload/UploadManagerThread.h"

#include "common/util/Clock.h"

#include "tests/agent/relay/RelayTestSupport.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/support/SlotJobOwner.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;

// Drives the relay route over raw loopback connections and checks whole answers, spool files and
// the store's own state. The usual path is that a receiving client registers a file, a sending
// client asks getFileInfo and attaches slices, the receiver fetches and marks them, and both ends
// report completion. Each answer depends on the steps before it, so the requests within a test
// cannot be reordered freely. A shift added to the steady clock lets time-outs be met without
// waiting, and one test puts the real upload and download engines on the same route.
std::atomic<std::int64_t> g_shiftSeconds{0};
// Real time plus the shift, so the clock still runs on its own between changes. The shift is
// atomic because the server answers in this same process while the test thread sets it.
CTolvClock::SteadyTime ShiftedNow()
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(g_shiftSeconds.load());
}

// Sends the request, reads about `bytes` of the answer, then closes.
void DropAfterReading(int port, const std::string& request, std::size_t bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0);
    // MSG_NOSIGNAL makes a write to a closed connection return an error, where a SIGPIPE would end
    // the whole test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::size_t got = 0;
    char buffer[65536];
    // Counts head and body together and may overshoot by almost one buffer, so the caller cannot
    // tell from `bytes` exactly how much was read. An early close or an error ends the loop too.
    while (got < bytes) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // Unread bytes make the close a reset.
    ::close(fd);
}

// Built during static initialisation; the text it needs sits in a function-local static, so it is
// ready whichever file is initialised first.
const std::string kEmptyOk = TextReply("HTTP/1.1 200 OK", "");
const std::string kCrossOrigin = CrossOriginLines();

// The relay's refusal is a 500 with an empty body; a 500 that carries text does not count as one
// here.
bool IsFailure(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0) == 0 &&
           answer.find("\r\nContent-Length: 0\r\n") != std::string::npos;
}

// The helpers always use transfer id "T", so files within a test differ by name only and their
// spool files land under "T" in the receive folder.
class ViaTransferBufferedTest : public LocalServerTest {
protected:
    // The shift is cleared before the source is installed, so a test never starts with the time an
    // earlier one left behind.
    void SetUp() override
    {
        LocalServerTest::SetUp();
        g_shiftSeconds = 0;
        CTolvClock::SetSteadySource(ShiftedNow);
    }
    // Undoes SetUp in reverse order, so that tests after this one do not run on the shifted clock.
    void TearDown() override
    {
        CTolvClock::SetSteadySource(nullptr);
        LocalServerTest::TearDown();
    }

    // With `file` set, its bytes follow all the fields, so the offsets have gone out before the
    // first byte of the slice.
    std::string Post(const FormFields& fields, const std::string* file = nullptr,
                     const std::string& headers = "")
    {
        return RawExchange(httpPort, MultipartPost("/viatransfer", fields, headers, file));
    }
    // The query goes out as given: it brings its own "?" and must already be percent-encoded, as
    // in "a%20b.txt".
    std::string Get(const std::string& query)
    {
        return RawExchange(httpPort, "GET /viatransfer" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // The size is text, not a number, so that a test can also send "-1".
    std::string Register(const std::string& name, const std::string& size, const std::string& resume = "")
    {
        return Post({{"_action", "downloadFileInfo"},
                     {"_transferId", "T"},
                     {"_fileName", name},
                     {"_fileSize", size},
                     {"_resumeInfo", resume}});
    }
    // The fields the sending client's verbs have in common. Original and new name are the same
    // here, and the size is text so that "ten" can be sent.
    FormFields FileFields(const std::string& action, const std::string& name, const std::string& size)
    {
        return {{"_action", action},
                {"_transferId", "T"},
                {"_orig_filename", name},
                {"_new_filename", name},
                {"_filesize", size},
                {"_index", "4"},
                {"_clientpath", "/home/u/" + name},
                {"_componentname", "comp"}};
    }
    // Both offsets are inclusive: 0 and 9 stand for ten bytes. They are not checked against
    // `bytes`, which lets a test send a range that ends before it starts.
    std::string Attach(const std::string& name, const std::string& size, std::uint64_t start,
                       std::uint64_t end, const std::string& bytes)
    {
        FormFields fields = FileFields("attachFile", name, size);
        fields.insert(fields.end(), {{"_start_offset", std::to_string(start)},
                                     {"_end_offset", std::to_string(end)},
                                     {"_orig_start_offset", std::to_string(start)},
                                     {"_serverpath", "/srv/" + name}});
        return Post(fields, &bytes);
    }
};

TEST_F(ViaTransferBufferedTest, SenderAndReceiverMeetThroughTheStore)
{
    EXPECT_EQ(AnswerBody(Post({{"_action", "getServerInfo"}, {"_transferId", "T"}})),
              "<file_code>0000</file_code>\n<file_max_post_size>2147483648</file_max_post_size>\n");
    // The receiver has not registered the file yet.
    EXPECT_EQ(AnswerBody(Post(FileFields("getFileInfo", "a b.txt", "20"))), "<file_code>0007</file_code>\n");
    EXPECT_EQ(Register("a b.txt", "20"), kEmptyOk);
    // The same request that got 0007 above now gets 0000, because the registration came in
    // between. With no resume information registered, file_neednewupload is 1.
    const std::string info = AnswerBody(Post(FileFields("getFileInfo", "a b.txt", "20")));
    EXPECT_EQ(
        info,
        "<file_code>0000</file_code>\n<file_index>4</file_index>\n"
        "<file_origfilename>a b.txt</file_origfilename>\n<file_savefilename>a b.txt</file_savefilename>\n"
        "<file_filesize>20</file_filesize>\n<file_clientpath>/home/u/a b.txt</file_clientpath>\n"
        "<file_savepath>" +
            dest.path() +
            "/a b.txt</file_savepath>\n"
            "<file_componentname>comp</file_componentname>\n<file_neednewupload>1</file_neednewupload>\n"
            "<file_skip>0</file_skip>\n<server_latitude>0</server_latitude>\n"
            "<server_longitude>0</server_longitude>\n");

    // Two slices; the first arrives in the body with the closing boundary.
    const std::string first = "0123456789", second = "abcdefghij";
    // Here file_savepath is the _serverpath the client sent, while getFileInfo named the receive
    // folder plus the file name.
    EXPECT_EQ(
        AnswerBody(Attach("a b.txt", "20", 0, 9, first)),
        "<file_code>0000</file_code>\n<file_index>4</file_index>\n"
        "<file_origfilename>a b.txt</file_origfilename>\n<file_savefilename>a b.txt</file_savefilename>\n"
        "<file_filesize>20</file_filesize>\n<file_clientpath>/home/u/a b.txt</file_clientpath>\n"
        "<file_savepath>/srv/a b.txt</file_savepath>\n<file_componentname>comp</file_componentname>\n");
    // A spool file is named after the last offset of its slice: 0 to 9 gives ".9".
    EXPECT_EQ(ReadWholeFile(dest.file("T/a b.txt.9")), first);

    // The receiver fetches the first slice while the second is still to come.
    const std::string fetched =
        Get("?t=T&fileName=a%20b.txt&_StartOffset=0&_EndOffset=9&_IsSliceTransfer=true");
    EXPECT_EQ(fetched, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + kCrossOrigin +
                           "Content-Length: 10\r\n\r\n" + first);
    EXPECT_EQ(Post({{"_action", "downloadFileSliceCompleted"},
                    {"_transferId", "T"},
                    {"_fileName", "a b.txt"},
                    {"_end_offset", "9"}}),
              kEmptyOk);
    // Once the receiver has marked the slice, its spool file is gone, so finished slices do not
    // pile up on disk.
    EXPECT_FALSE(fs::exists(dest.file("T/a b.txt.9")));

    // A fetch that waits for bytes still arriving.
    std::string late;
    // The fetch needs a thread of its own, since it blocks until answered and the bytes come from
    // the attach below. Nothing forces which request arrives first; the fetch has to return the
    // second slice either way.
    std::thread receiver([&] { late = Get("?t=T&fileName=a%20b.txt&_StartOffset=10&_EndOffset=19"); });
    // 28 is the length of the file_code line with its newline; the rest of the answer was checked
    // on the first slice.
    EXPECT_EQ(AnswerBody(Attach("a b.txt", "20", 10, 19, second)).substr(0, 28),
              "<file_code>0000</file_code>\n");
    // `late` is written by the thread and may be read only after the join.
    receiver.join();
    EXPECT_EQ(AnswerBody(late), second);

    // The sender polls with one and the same request: 0007 while the receiver has not finished,
    // 0000 once it has, and 0010 when asked again, as the entry has then been let go.
    FormFields completed = FileFields("attachFileCompleted", "a b.txt", "20");
    EXPECT_EQ(AnswerBody(Post(completed)), "<file_code>0007</file_code>\n");
    EXPECT_EQ(Post({{"_action", "downloadFileCompleted"}, {"_transferId", "T"}, {"_fileName", "a b.txt"}}),
              kEmptyOk);
    EXPECT_EQ(AnswerBody(Post(completed)), "<file_code>0000</file_code>\n");
    // The relay does not leave a joined file under the plain name; the data went through as
    // slices.
    EXPECT_FALSE(fs::exists(dest.file("T/a b.txt")));
    EXPECT_EQ(AnswerBody(Post(completed)), "<file_code>0010</file_code>\n");
}

TEST_F(ViaTransferBufferedTest, ResumeInformationTravelsFromReceiverToSender)
{
    // A slice of 50 bytes, 0 to 49, of which the receiver already has 20. The slice list must
    // reach the sender with "downloadCompleted" turned into "transferCompleted" and with the
    // file's name and size added.
    ASSERT_EQ(
        Register("r.bin", "100",
                 R"({"transferId":"T","fileSliceList":[{"transferStartOffset":0,"transferEndOffset":49,)"
                 R"("totalTransferBytes":20,"downloadCompleted":false}]})"),
        kEmptyOk);
    const std::string info = AnswerBody(Post(FileFields("getFileInfo", "r.bin", "100")));
    // 0, the opposite of a fresh registration: the sender is to resume, not start over.
    EXPECT_NE(info.find("<file_neednewupload>0</file_neednewupload>\n"), std::string::npos) << info;
    EXPECT_NE(info.find("<file_resumeinfo>{\"transferId\":\"T\",\"filePath\":\"\",\"fileName\":\"r.bin\","
                        "\"fileSize\":100,\"isFolder\":false,\"fileSliceList\":[{\"transferStartOffset\":0,"
                        "\"transferEndOffset\":49,\"totalTransferBytes\":20,\"transferCompleted\":false}]}"
                        "</file_resumeinfo>\n"),
              std::string::npos)
        << info;
    // The sender goes on at byte 20; the receiver gets only what is new.
    const std::string rest(30, 'r');
    ASSERT_EQ(AnswerBody(Attach("r.bin", "100", 20, 49, rest)).substr(0, 28),
              "<file_code>0000</file_code>\n");
    // The slice is still found by its end, 49, though the relay holds only the 30 bytes from
    // offset 20 on.
    EXPECT_EQ(AnswerBody(Get("?t=T&fileName=r.bin&_StartOffset=20&_EndOffset=49")), rest);
}

TEST_F(ViaTransferBufferedTest, TimeOutsAndRefusals)
{
    ASSERT_EQ(Register("t.bin", "10"), kEmptyOk);
    // attachFile before getFileInfo was answered: refused during the body;
    // without body bytes: 0010 alone.
    EXPECT_TRUE(IsFailure(Attach("t.bin", "10", 0, 9, "0123456789")));
    // The same fields as a real attach but no "_file" part, so the refusal comes as a normal
    // answer with a code and not as a 500.
    FormFields noBody = FileFields("attachFile", "t.bin", "10");
    noBody.insert(noBody.end(), {{"_start_offset", "0"}, {"_end_offset", "9"}, {"_orig_start_offset", "0"}});
    EXPECT_EQ(AnswerBody(Post(noBody)), "<file_code>0010</file_code>\n");

    ASSERT_NE(AnswerBody(Post(FileFields("getFileInfo", "t.bin", "10"))).find("<file_code>0000"),
              std::string::npos);
    // A slice that ends before it starts: nothing stored.
    EXPECT_TRUE(IsFailure(Attach("t.bin", "10", 5, 4, "x")));
    EXPECT_FALSE(fs::exists(dest.file("T/t.bin.4")));
    // Numbers that are no numbers.
    EXPECT_TRUE(IsFailure(Post(FileFields("getFileInfo", "t.bin", "ten"))));
    // A minus sign has to be refused; read as an unsigned number, -1 would become a huge size.
    EXPECT_TRUE(IsFailure(Register("u.bin", "-1")));
    EXPECT_TRUE(IsFailure(Post({{"_action", "downloadFileSliceCompleted"},
                                {"_transferId", "T"},
                                {"_fileName", "t.bin"},
                                {"_end_offset", "9x"}})));
    // Marking a slice of an unknown transfer is no error, unlike the malformed offset just before:
    // it gets the plain empty 200.
    EXPECT_EQ(Post({{"_action", "downloadFileSliceCompleted"},
                    {"_transferId", "none"},
                    {"_fileName", "t.bin"},
                    {"_end_offset", "9"}}),
              kEmptyOk);

    // 60.9 s of silence from the receiver is no time-out; 61 s is one.
    g_shiftSeconds = 60;
    // The shift comes on top of real time already spent, so this holds as long as less than a
    // second has passed since the receiver was last heard from.
    EXPECT_EQ(AnswerBody(Post(FileFields("attachFileCompleted", "t.bin", "10"))),
              "<file_code>0007</file_code>\n");
    // One second beyond the limit, so the result does not depend on how fast the test ran.
    g_shiftSeconds = 62;
    // After the time-out both of the sender's questions get 0008, while an attach fails outright
    // and leaves no spool file.
    EXPECT_EQ(AnswerBody(Post(FileFields("getFileInfo", "t.bin", "10"))), "<file_code>0008</file_code>\n");
    EXPECT_EQ(AnswerBody(Post(FileFields("attachFileCompleted", "t.bin", "10"))),
              "<file_code>0008</file_code>\n");
    EXPECT_TRUE(IsFailure(Attach("t.bin", "10", 0, 9, "0123456789")));
    EXPECT_FALSE(fs::exists(dest.file("T/t.bin.9")));
}

TEST_F(ViaTransferBufferedTest, FetchReplies)
{
    // The name holds both query separators, so a fetch finds the file only if the query is split
    // before its values are decoded.
    ASSERT_EQ(Register("f&=.bin", "10"), kEmptyOk);
    // A request with no query and one for an unknown file get the same answer, with the code as
    // its 28-byte body.
    const std::string notHeld = "HTTP/1.1 404 Not Found\r\n" + kCrossOrigin +
                                "Content-Length: 28\r\n\r\n"
                                "<file_code>0010</file_code>\n";
    EXPECT_EQ(Get(""), notHeld);
    EXPECT_EQ(Get("?t=T&fileName=missing.bin&_StartOffset=0&_EndOffset=9"), notHeld);
    const std::string badRange = "HTTP/1.1 400 Bad Request\r\n" + kCrossOrigin + "Content-Length: 0\r\n\r\n";
    // An encoded "&" and "=" stay inside the value; empty pieces are dropped.
    EXPECT_EQ(Get("?t=T&&fileName=f%26%3D.bin&_StartOffset=0"), badRange);
    // The length is end minus start plus one: 5 to 3 would be -1 and is refused, while 5 to 4
    // further down is 0 and counts as an empty range.
    EXPECT_EQ(Get("?t=T&fileName=f%26%3D.bin&_StartOffset=5&_EndOffset=3"), badRange);
    EXPECT_EQ(Get("?t=T&fileName=f%26%3D.bin&_StartOffset=x&_EndOffset=3"), badRange);
    // An empty range: 200 without body, the slice marked at once.
    EXPECT_EQ(Get("?t=T&fileName=f%26%3D.bin&_StartOffset=5&_EndOffset=4"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + kCrossOrigin +
                  "Content-Length: 0\r\n\r\n");

    // A receiver that goes away mid-slice: the bytes it did not take stay
    // held, the slice unmarked.
    ASSERT_NE(AnswerBody(Post(FileFields("getFileInfo", "f&=.bin", "10"))).find("0000"), std::string::npos);
    // More than the loopback socket buffers hold, so that the fetch meets
    // the closed connection.
    const std::string big(24 * 1024 * 1024, 'z');
    // The size field stays at the registered "10"; the length of this slice follows from its
    // offsets, 0 to 25165823.
    FormFields fields = FileFields("attachFile", "f&=.bin", "10");
    fields.insert(fields.end(), {{"_start_offset", "0"},
                                 {"_end_offset", std::to_string(big.size() - 1)},
                                 {"_orig_start_offset", "0"}});
    ASSERT_NE(AnswerBody(Post(fields, &big)).find("0000"), std::string::npos);
    // Takes about 1 MiB of the 24 and hangs up, so the server still has bytes to send when the
    // connection goes.
    DropAfterReading(httpPort,
                     "GET /viatransfer?t=T&fileName=f%26%3D.bin&_StartOffset=0&_EndOffset=" +
                         std::to_string(big.size() - 1) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                     1024 * 1024);
    // The server runs in this process, so the test can ask the very store the requests went to.
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    // The fetch has ended once the send length stops moving.
    ASSERT_TRUE(WaitUntil([&] {
        // Two equal readings 300 ms apart count as stopped. Zero is ruled out, as it would also
        // match a fetch that has not begun.
        const std::uint64_t before = store->GetSendLength(L"T", L"f&=.bin", big.size() - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return before > 0 && before == store->GetSendLength(L"T", L"f&=.bin", big.size() - 1);
    }));
    EXPECT_FALSE(store->IsDownloadCompletedViaTransferSlice(L"T", L"f&=.bin", big.size() - 1));
    // The fetch began at 0, so the store's count is also the offset of the next byte owed. What
    // the client itself read is not known exactly and would be the wrong place to resume.
    const std::uint64_t sent = store->GetSendLength(L"T", L"f&=.bin", big.size() - 1);
    // What is still owed comes whole to the next fetch.
    const std::string rest = AnswerBody(Get("?t=T&fileName=f%26%3D.bin&_StartOffset=" + std::to_string(sent) +
                                            "&_EndOffset=" + std::to_string(big.size() - 1)));
    EXPECT_EQ(rest, big.substr(sent));
}

TEST_F(ViaTransferBufferedTest, AnUploadEngineAndADownloadEngineMeetThroughTheAgent)
{
    TempDir work;
    // 327803 bytes: with slices of 65536 that makes five full ones and a last one of 123, so a
    // short final slice is covered too.
    std::string content(5 * 65536 + 123, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131) >> 3);
    WriteWholeFile(work.file("sent.bin"), content);
    const std::wstring relay = Utf8ToWide(HttpUrl("/viatransfer"));

    auto sendSettings = std::make_shared<CPropertyDataBase>();
    sendSettings->SetTransferId("B1");
    sendSettings->SetServerInfoUrl(relay);
    // The receiver gets the same slice size below, so both ends cut the file at the same offsets;
    // the store finds a slice by its last offset.
    sendSettings->SetUploadSliceSize(65536);
    // With two sessions the slices may reach the relay out of order, while the receiver fetches
    // over a single one.
    sendSettings->SetUploadSessionCount(2);
    sendSettings->SetAutoSetting(false);
    sendSettings->SetResumeInfoPath(Utf8ToWide(work.path()));
    auto sendList = std::make_shared<CFileInfoList>();
    auto sent = std::make_shared<CUploadFileInfo>();
    sent->SetUniqueId(CreateUUIDString());
    sent->SetViaUrl(relay);
    sent->SetFilePath(Utf8ToWide(work.file("sent.bin")));
    // The name on the relay differs from the local "sent.bin", so the receiver has to ask for
    // "b.bin".
    sent->SetFileName(L"b.bin");
    sent->SetFileSize(content.size());
    sendList->InsertFileInfo(sent);
    sendList->IsFinishAdditionFile(true);

    auto receiveSettings = std::make_shared<CPropertyDataBase>();
    receiveSettings->SetTransferId("B1");
    receiveSettings->SetAutoSetting(false);
    receiveSettings->IsViaTransfer(true);
    receiveSettings->SetDownloadType("stream");
    receiveSettings->SetDownloadSessionCount(1);
    receiveSettings->SetDownloadSliceSize(65536);
    auto receiveList = std::make_shared<CFileInfoList>();
    receiveList->SetDownloadPath(Utf8ToWide(work.path() + "/in"));
    auto received = std::make_shared<CDownloadFileInfo>();
    received->SetUniqueId(CreateUUIDString());
    // The id and the name in this query must match the sender's transfer id and file name, as the
    // store pairs the two ends by them.
    received->SetURL(relay + L"?t=B1&fileName=b.bin");
    received->SetFileName(L"b.bin");
    received->SetNewFileName(L"b.bin");
    received->SetFileSize(content.size());
    received->SetDownloadPath(Utf8ToWide(work.path() + "/in"));
    receiveList->InsertFileInfo(received);
    receiveList->IsFinishAdditionFile(true);
    fs::create_directories(work.path() + "/in");

    CSlottedJob<CUploadManagerThread> sender(sendSettings, sendList, CSpeedCheckData(), nullptr);
    CSlottedJob<CDownloadManagerThread> receiver(receiveSettings, receiveList, CSpeedCheckData(), nullptr);
    // Atomic, since the callbacks may run on the jobs' own threads.
    std::atomic<bool> sendDone{false}, receiveDone{false};
    sender.SetTransferCompletedCallback([&] { sendDone = true; });
    receiver.SetTransferCompletedCallback([&] { receiveDone = true; });
    // Each job appears twice because the error callback is set through one base class and the
    // retry switch through the other.
    const std::pair<CSlotJobOwner*, CTransferManagerBaseThread*> jobs[] = {{&sender, &sender},
                                                                           {&receiver, &receiver}};
    // The init-capture copies the pointer, as C++17 lambdas cannot capture a structured binding by
    // name. Turning retry off keeps a failing job from trying again and holding up the joins
    // below.
    for (const auto& [owner, job] : jobs)
        owner->SetTransferErrorConfirmCallback([job = job](CTransferError&) {
            job->SetRetryTransfer(false);
            return true;
        });
    // Both jobs must be running before either is joined: the sender gets 0007 until the receiver
    // has registered the file, and the receiver waits for the sender's bytes.
    ASSERT_TRUE(sender.Run(false, false));
    ASSERT_TRUE(receiver.Run(false, false));
    receiver.join();
    sender.join();
    EXPECT_TRUE(receiveDone);
    EXPECT_TRUE(sendDone);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both files, over 300 KB each,
    // into the test log.
    EXPECT_TRUE(ReadWholeFile(work.file("in/b.bin")) == content);
    // The file went through the store, which let it go once both ends were
    // done with it.
    EXPECT_TRUE(fs::is_directory(dest.file("B1")));
    EXPECT_FALSE(CViaTransferInfoList::Instance()->ExistViaTransferFileInfo(L"B1", L"b.bin"));
}

TEST_F(ViaTransferBufferedTest, RequestRules)
{
    // Action names are case-sensitive: "GetServerInfo" fails where "getServerInfo" is served. A
    // missing action fails as well. The speedCheck case with a destination expects the plain 0000,
    // so nothing has to listen at that address.
    const struct {
        std::string request;
        bool fails;
    } cases[] = {
        {MultipartPost("/viatransfer", {{"_action", "getVerifyKey"}}), true},
        {MultipartPost("/viatransfer", {{"_action", "GetServerInfo"}}), true},
        {MultipartPost("/viatransfer", {{"_transferId", "T"}}), true},
        {"HEAD /viatransfer HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
        {"PUT /viatransfer HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", true},
        // A browser's request never reaches the relay.
        {MultipartPost("/viatransfer", {{"_action", "speedCheck"}}, "Sec-Fetch-Site: cross-site\r\n"), true},
        {MultipartPost("/viatransfer", {{"_action", "speedCheck"}}), false},
        // An engine's request carries its page's Origin.
        {MultipartPost("/viatransfer", {{"_action", "speedCheck"}, {"_destination", "http://127.0.0.1:9/x"}},
                       "Origin: https://elsewhere.example\r\n"),
         false},
    };
    for (const auto& c : cases) {
        // The cases carry no labels; the first 60 characters of the request show at least its
        // method and path.
        SCOPED_TRACE(c.request.substr(0, 60));
        const std::string answer = RawExchange(httpPort, c.request);
        if (c.fails)
            EXPECT_TRUE(IsFailure(answer)) << answer;
        else
            EXPECT_EQ(AnswerBody(answer), "<file_code>0000</file_code>\n");
    }
    // URL-encoded bodies are read too.
    const std::string form = "_action=getServerInfo&_transferId=a%26b";
    // "%26" inside the id must not split the form: the value is "a&b", and the two checks after
    // this one look the transfer up under that decoded id.
    EXPECT_EQ(
        AnswerBody(RawExchange(httpPort, "POST /viatransfer HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                         "application/x-www-form-urlencoded\r\nContent-Length: " +
                                             std::to_string(form.size()) + "\r\n\r\n" + form)),
        "<file_code>0000</file_code>\n<file_max_post_size>2147483648</file_max_post_size>\n");
    EXPECT_FALSE(CViaTransferInfoList::Instance()->SendTimeOut(L"a&b"));
    EXPECT_NE(CViaTransferInfoList::Instance()->GetViaTransferInfo(L"a&b"), nullptr);
    // A forwarded verb whose destination cannot be reached answers the
    // client's error text.
    const std::string answer =
        RawExchange(httpPort, MultipartPost("/viatransfer", {{"_action", "getServerInfo"},
                                                             {"_destination", "http://127.0.0.1:1/up"}}));
    // The status is 200 even though the connection failed, so a client has to go by the body: some
    // text without any "<", which cannot be taken for a file_code answer.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_FALSE(AnswerBody(answer).empty());
    EXPECT_EQ(AnswerBody(answer).find('<'), std::string::npos);
}

} // namespace
} // namespace tolv::test
