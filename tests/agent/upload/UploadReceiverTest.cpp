// "/upload" with real peers over HTTP and HTTPS: curl sending the protocol's
// forms, and a small peer of the tests for the RSA and AES rounds. Received
// files are compared with the sent ones.
#include "agent/upload/KeyPrivateKeyManager.h"
#include "agent/upload/TolvServerModule.h"
#include "engine/config/TolvagentConfig.h"

#include "common/crypto/Encryption.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/http/TolvIntegrity.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TransferTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <random>
#include <thread>

using namespace tolv::test;
namespace fs = boost::filesystem;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Posts the receiver's verbs with curl or as raw bytes and compares the tagged reply, the status
// line and the files left in the receive folder. Upload sends most requests; given a head pointer
// it also hands back the status line, which separates a request that failed (500) from one
// answered with an error file_code inside a 200. Two derived fixtures add key exchanges, in which
// an earlier answer supplies the key that the next request has to use. The key store and the
// agent's configuration are singletons, so what one step leaves there is met by the next.
std::string Tag(const std::string& reply, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const std::string::size_type start = reply.find(open);
    const std::string::size_type end = reply.find("</" + name + ">");
    // A missing tag gives "(none)" and not an empty text, so it cannot pass for a tag that is
    // present with nothing in it.
    if (start == std::string::npos || end == std::string::npos || end < start)
        return "(none)";
    return reply.substr(start + open.size(), end - start - open.size());
}

// The sequence of std::mt19937 is fixed by the standard, so a seed gives the same bytes on every
// run and a failure can be repeated. Each byte is the low part of one 32-bit number.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

std::wstring Wide(const std::string& text)
{
    return Utf8ToWide(text);
}

// The steady clock as the key store reads it, moved by the tests.
std::atomic<int> g_clockShiftSeconds{0};
// Real time plus the shift: the clock keeps running and the tests only make it jump. The shift is
// atomic so that another thread may read the clock while a test changes it.
CTolvClock::SteadyTime ShiftedClock()
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(g_clockShiftSeconds.load());
}

class UploadReceiverTest : public LocalServerTest {
protected:
    // Puts the normal clock back even after a test that failed halfway; otherwise later tests
    // would go on using the shifted one.
    void TearDown() override
    {
        CTolvClock::SetSteadySource(nullptr);
        LocalServerTest::TearDown();
    }

    // One "/upload" request; the file part, when given, goes last.
    std::string Upload(const Fields& fields, const std::string& filePath = std::string(), bool tls = false,
                       std::string* head = nullptr)
    {
        std::vector<std::string> arguments;
        // With -i curl prints the response head before the body, and --raw leaves the transfer
        // coding as it was sent, so AnswerBody is given the untouched answer to take apart.
        if (head != nullptr)
            arguments = {"-i", "--raw"};
        // --form-string takes the value literally. With -F a value that starts with "@" or "<"
        // would be read as a file name.
        for (const auto& field : fields)
            arguments.insert(arguments.end(), {"--form-string", field.first + "=" + field.second});
        if (!filePath.empty())
            arguments.insert(arguments.end(),
                             {"-F", "_file=@" + filePath + ";type=application/octet-stream"});
        arguments.push_back(tls ? HttpsUrl("/upload") : HttpUrl("/upload"));
        std::string answer = Curl(arguments);
        // The status line is everything up to the first line end. Callers that pass no head get
        // the body alone and cannot see the status.
        if (head != nullptr) {
            *head = answer.substr(0, answer.find("\r\n"));
            return AnswerBody(answer);
        }
        return answer;
    }

    // Writes one range of the bytes to a file that curl can send and returns its path. The name
    // has to differ between slices that are in flight together, or one would overwrite the other.
    // A length past the end is cut by substr.
    std::string Slice(const std::string& bytes, std::size_t start, std::size_t length,
                      const std::string& name)
    {
        const std::string path = slices.file(name);
        WriteWholeFile(path, bytes.substr(start, length));
        return path;
    }

    // Kept apart from the receive folder, so the files to send are never mistaken for received
    // ones.
    TempDir slices;
};

TEST_F(UploadReceiverTest, ServerInfoPlainAndForThePeersKey)
{
    EXPECT_EQ(Upload({{"_action", "getServerInfo"}, {"_transferId", "t-1"}}),
              "<file_code>0000</file_code>\n<file_max_post_size>2147483648</file_max_post_size>\n");

    CTolvagentConfig::Instance()->SetUniqueId("receiver-9");
    CEncryption encryption;
    CryptoPP::InvertibleRSAFunction peerPrivate;
    CryptoPP::RSAFunction peerPublic;
    ASSERT_TRUE(encryption.CreateRSAKey(peerPrivate, peerPublic));
    // With a "_public" field the answer is no longer tagged text but the Base64 form of an RSA
    // cipher text, which only the peer's private key opens. The tags appear after both steps are
    // undone.
    auto ask = [&](bool tls) {
        const std::string answer = Upload({{"_action", "getServerInfo"},
                                           {"_transferId", "t-2"},
                                           {"_public", encryption.RSAPublicKeyToString(peerPublic)}},
                                          "", tls);
        bool failed = false;
        std::string plain =
            encryption.RSAStringDecrypt(encryption.StringDecryptBase64(answer), peerPrivate, false, failed);
        EXPECT_FALSE(failed);
        return plain;
    };
    const std::string first = ask(false);
    EXPECT_EQ(Tag(first, "file_code"), "0000");
    EXPECT_EQ(Tag(first, "receiver_id"), "receiver-9");
    const std::string metaKey = encryption.StringDecryptBase64(Tag(first, "meta_key"));
    const std::string metaIv = encryption.StringDecryptBase64(Tag(first, "meta_iv"));
    // 32 characters for an AES-256 key and 16 for the initialization vector, one cipher block.
    // They are used directly as bytes, which is why the loop below checks that each is a printable
    // Base64 character.
    ASSERT_EQ(metaKey.size(), 32u);
    ASSERT_EQ(metaIv.size(), 16u);
    for (char c : metaKey + metaIv)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') << int(c);
    // The pair belongs to the transfer id, not to the connection: asking again over HTTPS must not
    // replace it, or requests already encrypted under the first pair could no longer be read.
    EXPECT_EQ(ask(true), first) << "a repeat gives the same pair";

    const std::wstring encryptedId =
        CEncryption(metaKey, metaIv)
            .AESStringEncrypt(std::wstring(L"t-2"), CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
    // The pair is looked up by the encrypted id, which is the form later requests carry; the plain
    // id finds nothing.
    EXPECT_TRUE(CTolvServerModule::HasMetaKey(encryptedId));
    EXPECT_FALSE(CTolvServerModule::HasMetaKey(L"t-2"));

    // An encrypted verb decrypts under the transfer's pair; unknown ones fail.
    const std::string encryptedAction = WideToUtf8(
        CEncryption(metaKey, metaIv)
            .AESStringEncrypt(std::wstring(L"speedCheck"), CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING));
    // Both the verb and the id travel encrypted here. The receiver has to find the pair through
    // the id before it can read which verb is meant.
    EXPECT_EQ(Upload({{"_action", encryptedAction}, {"_transferId", WideToUtf8(encryptedId)}}),
              "<file_code>0000</file_code>\n");
    std::string head;
    // No server info was asked for "t-3", so there is no pair and the verb stays unreadable. The
    // request fails as a whole, with a 500 instead of a file_code.
    EXPECT_EQ(Upload({{"_action", encryptedAction}, {"_transferId", "t-3"}}, "", false, &head), "");
    EXPECT_EQ(head, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(Upload({{"_action", "getServerInfo"}, {"_transferId", "t-4"}, {"_public", "not a key"}}, "",
                     false, &head),
              "");
    EXPECT_EQ(head, "HTTP/1.1 500 Internal Server Error");
}

TEST_F(UploadReceiverTest, FileInfoPolicies)
{
    // Two names are taken beforehand, so numbering "report.pdf" has to step over "report(1).pdf"
    // and arrive at "report(2).pdf".
    fs::create_directories(dest.file("in"));
    WriteWholeFile(dest.file("in/report.pdf"), "old");
    WriteWholeFile(dest.file("in/report(1).pdf"), "old");
    // The rows run in order in one folder and keep their effects. "_duplicationFile" 1 keeps the
    // name and empties the file, which a check after the loop relies on. 2 keeps the three bytes
    // already there and asks for no new upload, as they match "_filesize"; for a name not yet
    // taken it behaves like a new file. "_compressed" replaces the extension by ".zip", and
    // "_disableIO" answers with a name but creates nothing.
    struct Case {
        Fields fields;
        std::string code, saveName, needNew, skip;
        std::string content; // of the save file afterwards; "-" when none is expected
    } cases[] = {
        {{{"_orig_filename", "report.pdf"}}, "0000", "report(2).pdf", "1", "0", ""},
        {{{"_orig_filename", "report.pdf"}, {"_duplicationFile", "1"}}, "0000", "report.pdf", "1", "0", ""},
        {{{"_orig_filename", "report(1).pdf"}, {"_duplicationFile", "2"}},
         "0000",
         "report(1).pdf",
         "0",
         "0",
         "old"},
        {{{"_orig_filename", "fresh.bin"}, {"_duplicationFile", "2"}}, "0000", "fresh.bin", "1", "0", ""},
        {{{"_orig_filename", "x.txt"}, {"_newname", "gone.txt"}}, "0000", "gone.txt", "1", "0", ""},
        {{{"_orig_filename", "photos.tar"}, {"_compressed", "1"}}, "0000", "photos.zip", "1", "0", ""},
        {{{"_orig_filename", "io.bin"}, {"_disableIO", "1"}}, "0000", "io.bin", "1", "0", "-"},
    };
    for (const Case& c : cases) {
        Fields fields = {{"_action", "getFileInfo"}, {"_folder", "in"}, {"_filesize", "3"}, {"_index", "7"}};
        // The common fields come first and those of the row are appended, so a row states only
        // what sets it apart.
        fields.insert(fields.end(), c.fields.begin(), c.fields.end());
        const std::string reply = Upload(fields);
        const std::string label =
            c.fields.front().second + " " + (c.fields.size() > 1 ? c.fields[1].second : "");
        EXPECT_EQ(Tag(reply, "file_code"), c.code) << label;
        EXPECT_EQ(Tag(reply, "file_savefilename"), c.saveName) << label;
        EXPECT_EQ(Tag(reply, "file_neednewupload"), c.needNew) << label;
        EXPECT_EQ(Tag(reply, "file_skip"), c.skip) << label;
        EXPECT_EQ(Tag(reply, "file_index"), "7");
        // The reply carries the absolute path. A sender gives it back as "_serverpath" with each
        // slice, so it has to match the place where the file was made.
        EXPECT_EQ(Tag(reply, "file_savepath"), dest.path() + "/in/" + c.saveName) << label;
        if (c.content == "-")
            EXPECT_FALSE(fs::exists(dest.file("in/" + c.saveName))) << label;
        else
            EXPECT_EQ(ReadWholeFile(dest.file("in/" + c.saveName)), c.content) << label;
    }
    // nosend with an existing file: skipped and untouched, even with bytes.
    WriteWholeFile(slices.file("carried"), "NEW");
    // With "_duplicationFile" 3 an existing name is skipped. Real bytes are attached here to show
    // that they are dropped and not written.
    const std::string skipped = Upload({{"_action", "getFileInfo"},
                                        {"_folder", "in"},
                                        {"_filesize", "3"},
                                        {"_orig_filename", "report.pdf"},
                                        {"_duplicationFile", "3"}},
                                       slices.file("carried"));
    EXPECT_EQ(Tag(skipped, "file_skip"), "1");
    EXPECT_EQ(ReadWholeFile(dest.file("in/report.pdf")), ""); // truncated by the overwrite case above
    // Empty folders, and folders and names that leave the receive folder.
    EXPECT_EQ(Tag(Upload({{"_action", "getFileInfo"},
                          {"_folder", "e/f"},
                          {"_filesize", "0"},
                          {"_empty_folder", "1"},
                          {"_orig_filename", "leaf"}}),
                  "file_code"),
              "0000");
    EXPECT_TRUE(fs::is_directory(dest.file("e/f/leaf")));
    TempDir outside;
    // "_rootPath" names a folder that exists and could be written, so the refusal comes from its
    // place outside the receive folder and not from a failed write.
    const std::string rooted = Upload({{"_action", "getFileInfo"},
                                       {"_rootPath", outside.path()},
                                       {"_filesize", "1"},
                                       {"_orig_filename", "a"}});
    EXPECT_EQ(Tag(rooted, "file_code"), "1001");
    EXPECT_EQ(Tag(rooted, "file_custommsg"),
              "\xeb\x94\x94\xeb\xa0\x89\xed\x86\xa0\xeb\xa6\xac \xec\x83\x9d\xec\x84\xb1 "
              "\xec\x98\x88\xec\x99\xb8 \xeb\xb0\x9c\xec\x83\x9d");
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_EQ(
        Tag(Upload({{"_action", "getFileInfo"}, {"_filesize", "1"}, {"_orig_filename", "../../escape"}}),
            "file_code"),
        "1002");
    EXPECT_FALSE(fs::exists(fs::path(dest.path()).parent_path() / "escape"));
    std::string head;
    // "12x" begins with a valid number. Reading only the leading digits would accept it as 12, so
    // the 500 shows that the whole text has to be a number.
    Upload({{"_action", "getFileInfo"}, {"_filesize", "12x"}, {"_orig_filename", "n"}}, "", false, &head);
    EXPECT_EQ(head, "HTTP/1.1 500 Internal Server Error") << "a bad number fails the request alone";
    EXPECT_EQ(
        Tag(Upload({{"_action", "getFileInfo"}, {"_filesize", "1"}, {"_orig_filename", "n"}}), "file_code"),
        "0000");
}

// A file that travels with getFileInfo is stored at once, and "file_neednewupload" 0 tells the
// sender that no slices are expected.
TEST_F(UploadReceiverTest, SmallFileCarriedWhole)
{
    const std::string bytes = RandomBytes(5000, 1);
    WriteWholeFile(slices.file("small"), bytes);
    const std::string reply =
        Upload({{"_action", "getFileInfo"}, {"_filesize", "5000"}, {"_orig_filename", "small.bin"}},
               slices.file("small"), true);
    EXPECT_EQ(Tag(reply, "file_neednewupload"), "0");
    EXPECT_EQ(ReadWholeFile(dest.file("small.bin")), bytes);

    // For an encrypted file the received bytes are measured against "_encryptFileSize". 5000 bytes
    // arrive where 5001 were declared, and the reply names those two numbers; the plain size of
    // 4000 plays no part in it.
    const std::string shortReply = Upload({{"_action", "getFileInfo"},
                                           {"_filesize", "4000"},
                                           {"_encrypt", "1"},
                                           {"_encryptFileSize", "5001"},
                                           {"_orig_filename", "enc.bin"}},
                                          slices.file("small"));
    EXPECT_EQ(Tag(shortReply, "file_code"), "0002");
    EXPECT_EQ(Tag(shortReply, "file_size"), "5000");
    EXPECT_EQ(Tag(shortReply, "check_file_size"), "5001");
}

TEST_F(UploadReceiverTest, ParallelSlicesWithDigestsRebuildTheFile)
{
    // 3145745 bytes in slices of 524288 make six full slices and a seventh of 17 bytes, so the
    // last range is shorter than the others and runs from 3145728 to 3145744.
    const std::size_t size = 3 * 1024 * 1024 + 17;
    const std::size_t slice = 512 * 1024;
    const std::string bytes = RandomBytes(size, 2);
    WriteWholeFile(slices.file("source"), bytes);
    const std::string info = Upload(
        {{"_action", "getFileInfo"}, {"_filesize", std::to_string(size)}, {"_orig_filename", "big.bin"}});
    const std::string savePath = Tag(info, "file_savepath");
    ASSERT_EQ(savePath, dest.file("big.bin"));
    CTolvIntegrity source(Wide(slices.file("source")));

    std::vector<std::thread> senders;
    // Sized before the first thread starts. Each sender writes only its own element, so no lock is
    // needed as long as the vector is not resized while they run.
    std::vector<std::string> replies((size + slice - 1) / slice);
    for (std::size_t index = 0; index < replies.size(); ++index) {
        const std::size_t start = index * slice;
        const std::size_t length = std::min(slice, size - start);
        const std::string part = Slice(bytes, start, length, "s" + std::to_string(index));
        // "_end_offset" is inclusive, hence the - 1: the first slice covers 0 to 524287 and the
        // next starts at 524288.
        Fields fields = {{"_action", "attachFile"},
                         {"_serverpath", savePath},
                         {"_start_offset", std::to_string(start)},
                         {"_end_offset", std::to_string(start + length - 1)},
                         {"_orig_start_offset", std::to_string(start)},
                         {"_filesize", std::to_string(size)},
                         {"_index", std::to_string(index)}};
        // Even slices carry a CRC32 and odd ones an MD5, so both digests are checked within one
        // file.
        if (index % 2 == 0)
            fields.push_back({"_crc32", WideToUtf8(source.GetCRC32(start, length, 65536))});
        else
            fields.push_back({"_md5", WideToUtf8(source.GetMD5(start, length, 65536))});
        // The fields, path and index are captured by value because they end with the loop pass
        // while the thread goes on. The replies are captured by reference and must outlive the
        // threads, which the joins below ensure. Slices 0, 3 and 6 go over HTTPS, the others over
        // HTTP.
        senders.emplace_back(
            [this, fields, part, index, &replies] { replies[index] = Upload(fields, part, index % 3 == 0); });
    }
    for (std::thread& sender : senders)
        sender.join();
    for (const std::string& reply : replies) {
        EXPECT_EQ(Tag(reply, "file_code"), "0000") << reply;
        EXPECT_EQ(Tag(reply, "file_savepath"), savePath);
    }
    EXPECT_EQ(ReadWholeFile(savePath), bytes);

    // Length 0 makes the digest cover the whole source file, so the completion compares the
    // rebuilt file and not one slice.
    const std::string completed = Upload({{"_action", "attachFileCompleted"},
                                          {"_filepath", savePath},
                                          {"_filesize", std::to_string(size)},
                                          {"_isfolder", "0"},
                                          {"_integrity_crc32", WideToUtf8(source.GetCRC32(0, 0, 65536))}});
    EXPECT_EQ(completed, "<file_code>0000</file_code>\n");
    // One character is put in front of the right digest, so a comparison that looked only at the
    // end of the text would still accept it.
    const std::string badDigest =
        Upload({{"_action", "attachFileCompleted"},
                {"_filepath", savePath},
                {"_filesize", std::to_string(size)},
                {"_isfolder", "0"},
                {"_integrity_crc32", "0" + WideToUtf8(source.GetCRC32(0, 0, 65536))}});
    EXPECT_EQ(badDigest, "<file_code>0003</file_code>\n");
    // The ten bytes are the right ones for this place and only the digest is wrong, so code 0003
    // can come from nothing but the digest check.
    const std::string wrongSlice = Upload({{"_action", "attachFile"},
                                           {"_serverpath", savePath},
                                           {"_start_offset", "0"},
                                           {"_end_offset", "9"},
                                           {"_orig_start_offset", "0"},
                                           {"_filesize", std::to_string(size)},
                                           {"_md5", "00000000000000000000000000000000"}},
                                          Slice(bytes, 0, 10, "again"));
    EXPECT_EQ(wrongSlice, "<file_code>0003</file_code>\n");
    // For a file that is not there the reply names it by "_new_filename" and not by its path on
    // the receiver's disk.
    const std::string missing = Upload({{"_action", "attachFileCompleted"},
                                        {"_filepath", dest.file("nope")},
                                        {"_filesize", "5"},
                                        {"_isfolder", "0"},
                                        {"_new_filename", "nope"}});
    EXPECT_EQ(missing,
              "<file_code>0002</file_code>\n<file_Path>nope</file_Path>\n<exist_file>false</exist_file>\n");
}

TEST_F(UploadReceiverTest, PartHeaderSplitAcrossChunksAndClippedSlice)
{
    // The padding puts the "_file" part header across the 256 KiB boundary at
    // which the parser reads its chunks; the slice also carries more bytes
    // than its range.
    const std::string bytes = RandomBytes(300000, 3);
    const std::string savePath = dest.file("split.bin");
    // The form's lines start with two dashes in front of the boundary that the Content-Type header
    // names, so "--xB" here belongs to "boundary=xB" below.
    const std::string boundary = "--xB";
    auto field = [&](const std::string& name, const std::string& value) {
        return boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
               "\r\n";
    };
    std::string body = field("_action", "attachFile") + field("_serverpath", savePath) +
                       field("_start_offset", "0") + field("_end_offset", "199999") +
                       field("_orig_start_offset", "0") + field("_filesize", "200000");
    const std::string fileHead = boundary +
                                 "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"b\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n";
    const std::size_t padFieldOverhead = field("_pad", "").size();
    // The padding is chosen so that the body ends 20 bytes before the limit, at 262124. The file
    // part's header is longer than 20 bytes, so it starts in the first chunk and ends in the
    // second. The two asserts keep this true if the other fields change.
    body += field("_pad", std::string(262144 - body.size() - padFieldOverhead - 20, 'p'));
    ASSERT_LT(body.size(), 262144u);
    ASSERT_GT(body.size() + fileHead.size(), 262144u);
    // All 300000 bytes are sent although the range ends at 199999, so the receiver has to cut the
    // part at 200000.
    body += fileHead + bytes + "\r\n" + boundary + "--\r\n";
    const std::string request =
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=xB\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    // Sent as raw bytes because curl would choose its own boundary and the header would no longer
    // lie at the computed place.
    const std::string answer = RawExchange(httpPort, request);
    EXPECT_EQ(Tag(answer, "file_code"), "0000") << answer.substr(0, 200);
    EXPECT_EQ(ReadWholeFile(savePath), bytes.substr(0, 200000)) << "no header byte, no byte past the range";
}

TEST_F(UploadReceiverTest, EmptyFilesAndOversizedBodies)
{
    // A large "_file" part takes the chunk write; an empty file gets nothing.
    const std::string bytes = RandomBytes(600000, 6);
    // The declared file size is 0 although 600000 bytes follow. The request succeeds, but the file
    // must stay at length 0.
    const std::string reply = Upload({{"_action", "attachFile"},
                                      {"_serverpath", dest.file("empty.bin")},
                                      {"_start_offset", "0"},
                                      {"_end_offset", "0"},
                                      {"_orig_start_offset", "0"},
                                      {"_filesize", "0"}},
                                     Slice(bytes, 0, bytes.size(), "part"));
    EXPECT_EQ(Tag(reply, "file_code"), "0000");
    EXPECT_EQ(fs::file_size(dest.file("empty.bin")), 0u);

    // The length is one above the 2147483648 that getServerInfo announces as the largest post.
    // Only three body bytes are sent, so the answer has to come from the head alone, without
    // waiting for the rest.
    const std::string answer =
        RawExchange(httpPort, "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 2147483649\r\n\r\n--b");
    // 36 characters are exactly the status line with its line end.
    EXPECT_EQ(answer.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
    EXPECT_NE(ErrorLog().find("above the largest upload request"), std::string::npos) << ErrorLog();
}

TEST_F(UploadReceiverTest, MergedSliceIsSplitIntoItsMembers)
{
    const std::string a = "AAAAAAAAAA", b = "BBBBBBB";
    // Stream of the upload: ... a (at 1000) b (at 1010); this slice starts at 1000.
    WriteWholeFile(slices.file("merged"), a + b);
    // "mergeOffset" is a member's place in the merged stream, "startOffset" its place in its own
    // file. The slice starts at 1000, so its bytes 0 to 9 belong to "a.txt". Bytes 10 to 16 belong
    // to "b.txt" and land there at 13 to 19. A folder and an empty file carry no offsets, as they
    // own no bytes of the stream.
    const std::string members =
        R"([{"fileName":"sub","subFolder":"tree","isFolder":true},)"
        R"({"fileName":"empty.txt","subFolder":"tree","fileSize":0},)"
        R"({"fileName":"a.txt","subFolder":"tree/x","fileSize":10,"startOffset":0,"endOffset":9,"mergeOffset":1000},)"
        R"({"fileName":"b.txt","subFolder":"tree","fileSize":20,"startOffset":13,"endOffset":19,"mergeOffset":1010}])";
    // Members are placed relative to the folder of this path, not to the receive folder. That is
    // why "subFolder" "tree" ends up in "tree/tree".
    const std::string serverPath = dest.file("tree/merge.dat");
    fs::create_directories(dest.file("tree"));
    const std::string reply = Upload({{"_action", "attachFile"},
                                      {"_serverpath", serverPath},
                                      {"_merge", "1"},
                                      {"_start_offset", "0"},
                                      {"_end_offset", "16"},
                                      {"_orig_start_offset", "1000"},
                                      {"_filesize", "17"},
                                      {"_mergeFileInfo", members}},
                                     slices.file("merged"));
    EXPECT_EQ(Tag(reply, "file_code"), "0000") << reply;
    EXPECT_TRUE(fs::is_directory(dest.file("tree/tree/sub")));
    EXPECT_EQ(fs::file_size(dest.file("tree/tree/empty.txt")), 0u);
    EXPECT_EQ(ReadWholeFile(dest.file("tree/tree/x/a.txt")), a);
    // This slice brings only the tail of "b.txt"; the 13 bytes before it would come with another
    // slice, so they are left out of the comparison.
    EXPECT_EQ(ReadWholeFile(dest.file("tree/tree/b.txt")).substr(13), b);
    // The path with the slice's "_orig_start_offset" appended must be gone once the members are
    // written. The broken slice below uses 2000 to have a name of its own, and must leave nothing
    // behind either.
    EXPECT_FALSE(fs::exists(serverPath + ".1000"));

    const std::string broken = Upload({{"_action", "attachFile"},
                                       {"_serverpath", serverPath},
                                       {"_merge", "1"},
                                       {"_start_offset", "0"},
                                       {"_end_offset", "16"},
                                       {"_orig_start_offset", "2000"},
                                       {"_filesize", "17"},
                                       {"_mergeFileInfo", "not json"}},
                                      slices.file("merged"));
    EXPECT_EQ(Tag(broken, "file_code"), "0011");
    EXPECT_FALSE(fs::exists(serverPath + ".2000"));
    // The member list is well formed this time and only its folder leads out of the receive
    // folder. It gets the same code as a list that cannot be read.
    const std::string escaping = Upload(
        {{"_action", "attachFile"},
         {"_serverpath", serverPath},
         {"_merge", "1"},
         {"_start_offset", "0"},
         {"_end_offset", "16"},
         {"_orig_start_offset", "3000"},
         {"_filesize", "17"},
         {"_mergeFileInfo",
          R"([{"fileName":"x","subFolder":"../../../..","fileSize":1,"endOffset":0,"mergeOffset":3000}])"}},
        slices.file("merged"));
    EXPECT_EQ(Tag(escaping, "file_code"), "0011");
    EXPECT_EQ(Upload({{"_action", "attachFileCompleted"},
                      {"_filepath", serverPath},
                      {"_merge", "1"},
                      {"_filesize", "17"}}),
              "<file_code>0000</file_code>\n");
}

TEST_F(UploadReceiverTest, NothingLandsOutsideTheReceiveFolder)
{
    TempDir outside;
    fs::create_symlink(outside.path(), dest.file("link"));
    WriteWholeFile(slices.file("x"), "evil");
    // Four ways out are tried: a path that climbs out with "..", a link inside the folder, an
    // absolute path elsewhere and a relative path. All of them have to fail with a 500 before
    // anything is written.
    for (const std::string& target :
         {dest.path() + "/../" + fs::path(outside.path()).filename().string() + "/x", dest.file("link/x"),
          outside.file("x"), std::string("relative/../../x")}) {
        std::string head;
        Upload({{"_action", "attachFile"},
                {"_serverpath", target},
                {"_start_offset", "0"},
                {"_end_offset", "3"},
                {"_orig_start_offset", "0"},
                {"_filesize", "4"}},
               slices.file("x"), false, &head);
        EXPECT_EQ(head, "HTTP/1.1 500 Internal Server Error") << target;
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_NE(ErrorLog().find("upload path refused, outside the receive folder"), std::string::npos)
        << ErrorLog();
    WriteWholeFile(outside.file("keep"), "mine");
    // The completion answers success here, so the reply cannot show whether the link was followed.
    // Only the content of the outside file, read next, can.
    EXPECT_EQ(Upload({{"_action", "attachFileCompleted"},
                      {"_filepath", dest.file("link/keep")},
                      {"_merge", "1"},
                      {"_filesize", "4"}}),
              "<file_code>0000</file_code>\n");
    EXPECT_EQ(ReadWholeFile(outside.file("keep")), "mine") << "never removed through a link";
}

// Links planted in the receive folder lead nowhere: a dangling link, a link
// to a folder outside and a link to a file outside, met at the last step of
// a name or on the way to it, by every verb that makes, writes, measures or
// removes files. Nothing outside is created, written or removed, and the
// verb fails as it fails for a name it cannot use.
TEST_F(UploadReceiverTest, PlantedLinksAreNeverFollowed)
{
    TempDir outside;
    // Seven bytes long on purpose: the completion row below declares "_filesize" 7, so a receiver
    // that measured through the link would find a matching size and accept it.
    WriteWholeFile(outside.file("victim"), "outside");
    // The target does not exist. Opening the link for writing would create it outside, which the
    // count of entries after each row would show.
    fs::create_symlink(outside.file("made-through-link"), dest.file("dangling"));
    fs::create_symlink(outside.path(), dest.file("dirlink"));
    fs::create_symlink(outside.file("victim"), dest.file("filelink"));
    WriteWholeFile(slices.file("evil"), "evil");
    const Fields attach = {
        {"_start_offset", "0"}, {"_end_offset", "3"}, {"_orig_start_offset", "0"}, {"_filesize", "4"}};
    // The status depends on the verb. A slice aimed at a link fails with a 500, while the other
    // rows get a 200 with an error code: 0001 for a file name, 1001 for a folder, 0002 at
    // completion and 0011 for merged members.
    struct Case {
        const char* label;
        Fields fields;
        bool carriesFile;
        std::string head; // expected status line, or "" for a 200 with the code below
        std::string code;
    } cases[] = {
        {"slice into a dangling link",
         {{"_action", "attachFile"}, {"_serverpath", dest.file("dangling")}},
         true,
         "HTTP/1.1 500 Internal Server Error",
         ""},
        {"slice beneath a folder link",
         {{"_action", "attachFile"}, {"_serverpath", dest.file("dirlink/x")}},
         true,
         "HTTP/1.1 500 Internal Server Error",
         ""},
        {"slice into a file link",
         {{"_action", "attachFile"}, {"_serverpath", dest.file("filelink")}},
         true,
         "HTTP/1.1 500 Internal Server Error",
         ""},
        {"name beneath a folder link",
         {{"_action", "getFileInfo"}, {"_filesize", "4"}, {"_orig_filename", "dirlink/x"}},
         false,
         "",
         "0001"},
        {"folder that is a link",
         {{"_action", "getFileInfo"}, {"_filesize", "4"}, {"_folder", "dirlink"}, {"_orig_filename", "x"}},
         false,
         "",
         "1001"},
        {"overwrite through a file link",
         {{"_action", "getFileInfo"},
          {"_filesize", "4"},
          {"_orig_filename", "filelink"},
          {"_duplicationFile", "1"}},
         false,
         "",
         "0001"},
        {"carried file into a dangling link",
         {{"_action", "getFileInfo"}, {"_filesize", "4"}, {"_newname", "dangling"}, {"_orig_filename", "a"}},
         true,
         "",
         "0001"},
        {"empty folder through a folder link",
         {{"_action", "getFileInfo"},
          {"_filesize", "0"},
          {"_empty_folder", "1"},
          {"_orig_filename", "dirlink/e"}},
         false,
         "",
         "1001"},
        {"completion measures no link",
         {{"_action", "attachFileCompleted"},
          {"_filepath", dest.file("filelink")},
          {"_filesize", "7"},
          {"_isfolder", "0"},
          {"_new_filename", "filelink"}},
         false,
         "",
         "0002"},
        {"merged members beneath a folder link",
         {{"_action", "attachFile"},
          {"_serverpath", dest.file("m.dat")},
          {"_merge", "1"},
          {"_mergeFileInfo",
           R"([{"fileName":"x","subFolder":"dirlink","fileSize":4,"endOffset":3,"mergeOffset":0}])"}},
         true,
         "",
         "0011"},
    };
    for (const Case& c : cases) {
        Fields fields = c.fields;
        // Only the slice rows need a range; for the others the fields of the row are already
        // complete.
        if (c.fields.front().second == "attachFile")
            fields.insert(fields.end(), attach.begin(), attach.end());
        std::string head;
        const std::string reply =
            Upload(fields, c.carriesFile ? slices.file("evil") : std::string(), false, &head);
        if (!c.head.empty()) {
            EXPECT_EQ(head, c.head) << c.label;
        } else {
            EXPECT_EQ(head, "HTTP/1.1 200 OK") << c.label;
            EXPECT_EQ(Tag(reply, "file_code"), c.code) << c.label << ": " << reply;
            // Even a refusal must not tell the sender how large the file behind the link is.
            EXPECT_EQ(reply.find("<file_size>7</file_size>"), std::string::npos)
                << c.label << ": no size of the target";
        }
        // Counted after every row, so that a failure names the row that caused it. The one allowed
        // entry is "victim".
        std::size_t entries = 0;
        for (fs::directory_iterator it(outside.path()), end; it != end; ++it)
            ++entries;
        EXPECT_EQ(entries, 1u) << c.label << ": nothing is created outside";
        EXPECT_EQ(ReadWholeFile(outside.file("victim")), "outside") << c.label;
    }
    // The link itself is still in place, so it was neither removed nor replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(dest.file("filelink")));
    EXPECT_NE(ErrorLog().find("passes through a link"), std::string::npos) << ErrorLog();
}

// Starts where the slices have all arrived: the cipher text is put straight into the receive
// folder, and the tests run only the completion. Its first round fetches a public key and its
// second sends the file's AES key and vector encrypted under it.
class EncryptedCompletionTest : public UploadReceiverTest {
protected:
    // Stores the encrypted form of the plain bytes as "secret.bin".
    std::string StoreEncrypted(const std::string& plain, const unsigned char* key, const unsigned char* iv)
    {
        // The plain file stays in the slices folder, where a test can take its digest; only the
        // cipher text goes to the receive folder. The key and vector have to be filled in before
        // this call.
        WriteWholeFile(slices.file("plain"), plain);
        EXPECT_TRUE(CEncryption(key, iv).AESFileEncrypt(slices.file("plain"), dest.file("secret.bin")));
        return ReadWholeFile(dest.file("secret.bin"));
    }
    // The order of the fields is part of the contract: one test replaces element 5,
    // "_encryptFileSize", by its index. New fields belong at the end.
    Fields Completion(const std::string& plain, const std::string& cipher)
    {
        return {{"_action", "attachFileCompleted"},
                {"_filepath", dest.file("secret.bin")},
                {"_filesize", std::to_string(plain.size())},
                {"_isfolder", "0"},
                {"_encrypt", "1"},
                {"_encryptFileSize", std::to_string(cipher.size())},
                {"_fileId", "f-1"},
                {"_new_filename", "secret.bin"}};
    }
    // RSA first and Base64 second, as the result travels in a text field. The public key is taken
    // as the text that the receiver sent in "encrypt_key".
    std::string Wrap(const std::string& bytes, const std::string& publicKeyText)
    {
        CEncryption encryption;
        return encryption.StringEncryptBase64(
            encryption.RSAStringEncrypt(bytes, encryption.RSAPublicKeyFromString(publicKeyText), false));
    }
    // Not set by the fixture: each test fills both arrays before it calls StoreEncrypted.
    unsigned char key[32];
    unsigned char iv[16];
};

TEST_F(EncryptedCompletionTest, TwoRoundsDecryptInPlace)
{
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(i * 3 + 2);
    const std::string plain = RandomBytes(70001, 4);
    const std::string cipher = StoreEncrypted(plain, key, iv);
    CTolvIntegrity digest(Wide(slices.file("plain")));
    Fields fields = Completion(plain, cipher);
    // The digest is that of the plain file, not of the stored cipher text. It goes along in both
    // rounds, as the second repeats all the fields of the first.
    fields.push_back({"_integrity_md5", WideToUtf8(digest.GetMD5(0, 0, 65536))});

    // Without "_k" and "_i" the receiver makes an RSA pair, keeps the private half and answers
    // 0011 with the public half. Here 0011 is a request for the keys and leaves the file as it is.
    const std::string first = Upload(fields);
    EXPECT_EQ(Tag(first, "file_code"), "0011");
    const std::string publicKey = Tag(first, "encrypt_key");
    EXPECT_EQ(CKeyPrivateKeyManager::Instance()->KeyCount(), 1u);

    // The second round repeats the first and adds the two wrapped values. It goes over HTTPS while
    // the first used HTTP, so the stored private key must not be tied to a connection.
    Fields second = fields;
    second.push_back({"_k", Wrap(std::string(reinterpret_cast<char*>(key), 32), publicKey)});
    second.push_back({"_i", Wrap(std::string(reinterpret_cast<char*>(iv), 16), publicKey)});
    EXPECT_EQ(Upload(second, "", true), "<file_code>0000</file_code>\n");
    EXPECT_EQ(ReadWholeFile(dest.file("secret.bin")), plain);
    EXPECT_FALSE(fs::exists(dest.file("secret.bin.tlven")));
    // A successful round uses the private key up; it cannot serve a second time.
    EXPECT_EQ(CKeyPrivateKeyManager::Instance()->KeyCount(), 0u);
}

TEST_F(EncryptedCompletionTest, FailuresKeepTheReceivedFile)
{
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(255 - i);
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(i);
    const std::string plain = RandomBytes(4096, 5);
    const std::string cipher = StoreEncrypted(plain, key, iv);
    const Fields fields = Completion(plain, cipher);

    Fields wrongSize = fields;
    // Element 5 is "_encryptFileSize". The size is checked before a pair is made, so a file that
    // is incomplete costs no RSA key and leaves nothing in the store.
    wrongSize[5].second = std::to_string(cipher.size() + 1);
    EXPECT_EQ(Tag(Upload(wrongSize), "file_code"), "0002");
    EXPECT_EQ(CKeyPrivateKeyManager::Instance()->KeyCount(), 0u)
        << "no key pair for a file of the wrong size";

    // This round stores a fresh pair, whose public half serves the last part of the test.
    const std::string publicKey = Tag(Upload(fields), "encrypt_key");
    CEncryption other;
    CryptoPP::InvertibleRSAFunction otherPrivate;
    CryptoPP::RSAFunction otherPublic;
    ASSERT_TRUE(other.CreateRSAKey(otherPrivate, otherPublic));
    // The key and vector are right but wrapped for another RSA key, so the receiver's private key
    // cannot open them.
    Fields foreignKey = fields;
    foreignKey.push_back(
        {"_k", Wrap(std::string(reinterpret_cast<char*>(key), 32), other.RSAPublicKeyToString(otherPublic))});
    foreignKey.push_back(
        {"_i", Wrap(std::string(reinterpret_cast<char*>(iv), 16), other.RSAPublicKeyToString(otherPublic))});
    EXPECT_EQ(Upload(foreignKey),
              "<file_code>0004</file_code>\n<file_Path>secret.bin</file_Path>\n<decrypt>error</decrypt>\n");

    // A key of the right size that is not the file's: the padding fails, and
    // the received cipher text is back under its name.
    std::string wrongAesKey(reinterpret_cast<char*>(key), 32);
    // One flipped bit is enough. The wrong key is wrapped under the receiver's own public key, so
    // the RSA step succeeds and the failure comes only from decrypting the file.
    wrongAesKey[0] ^= 1;
    Fields badKey = fields;
    badKey.push_back({"_k", Wrap(wrongAesKey, publicKey)});
    badKey.push_back({"_i", Wrap(std::string(reinterpret_cast<char*>(iv), 16), publicKey)});
    // Code 0004 and not 0011 also shows that the pair outlived the failed try before it: a
    // receiver without the private key would have answered like a first round.
    EXPECT_EQ(Tag(Upload(badKey), "file_code"), "0004");
    EXPECT_EQ(ReadWholeFile(dest.file("secret.bin")), cipher);
    EXPECT_FALSE(fs::exists(dest.file("secret.bin.tlven")));
}

TEST_F(EncryptedCompletionTest, KeysExpireOnTheSteadyClock)
{
    // Set before the first upload, so the moment at which the key is stored is read from the same
    // clock that the sweep compares it with.
    CTolvClock::SetSteadySource(&ShiftedClock);
    g_clockShiftSeconds = 0;
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(i + 100);
    const std::string plain = "expiring plain text";
    const std::string cipher = StoreEncrypted(plain, key, iv);
    const Fields fields = Completion(plain, cipher);
    const std::string firstKey = Tag(Upload(fields), "encrypt_key");

    // EraseUselessKey is called directly, so the test need not wait for a sweep. A key survives a
    // shift of 10 seconds and is gone at 25, so its lifetime lies between the two.
    g_clockShiftSeconds = 10;
    CKeyPrivateKeyManager::Instance()->EraseUselessKey();
    EXPECT_EQ(CKeyPrivateKeyManager::Instance()->KeyCount(), 1u) << "still there 10 s later";
    g_clockShiftSeconds = 25;
    CKeyPrivateKeyManager::Instance()->EraseUselessKey();
    EXPECT_EQ(CKeyPrivateKeyManager::Instance()->KeyCount(), 0u);

    // The peer answers correctly but too late. The receiver no longer has the private half, so it
    // hands out a new public key and the peer can simply run the second round again.
    Fields late = fields;
    late.push_back({"_k", Wrap(std::string(reinterpret_cast<char*>(key), 32), firstKey)});
    late.push_back({"_i", Wrap(std::string(reinterpret_cast<char*>(iv), 16), firstKey)});
    const std::string again = Upload(late);
    EXPECT_EQ(Tag(again, "file_code"), "0011") << "answered like a first round";
    EXPECT_NE(Tag(again, "encrypt_key"), firstKey);
}

TEST(KeyPrivateKeyManagerTest, StoreReplaceEraseAndRelease)
{
    CEncryption encryption;
    CryptoPP::InvertibleRSAFunction first, second;
    CryptoPP::RSAFunction publicKey;
    ASSERT_TRUE(encryption.CreateRSAKey(first, publicKey));
    ASSERT_TRUE(encryption.CreateRSAKey(second, publicKey));
    std::shared_ptr<CKeyPrivateKeyManager> store = CKeyPrivateKeyManager::Instance();
    // An unknown id does not fail: it gives a key that does not validate. Callers have to test the
    // key before they use it.
    EXPECT_FALSE(encryption.ValidateRSAPrivateKey(store->GetKeyPrivateKey(L"f")));
    store->PushKeyPrivateKey(L"f", first);
    // Storing under the same id replaces the key instead of adding one. The count shows that there
    // is no second entry, and the modulus shows that the newer key won.
    store->PushKeyPrivateKey(L"f", second);
    EXPECT_EQ(store->KeyCount(), 1u);
    EXPECT_EQ(store->GetKeyPrivateKey(L"f").GetModulus(), second.GetModulus());
    store->EraseKeyPrivateKey(L"f");
    EXPECT_FALSE(encryption.ValidateRSAPrivateKey(store->GetKeyPrivateKey(L"f")));
    // The local reference has to go first, since it would keep the store alive through
    // FreeInstance and the time measured below would mean nothing.
    store.reset();
    const auto start = std::chrono::steady_clock::now();
    CKeyPrivateKeyManager::FreeInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "the sleeping sweep wakes at once";
    // Asking for the instance again makes a new, empty store, so no private key lives on past the
    // release. That store has to be freed in turn.
    EXPECT_EQ(CKeyPrivateKeyManager::Instance()->KeyCount(), 0u);
    CKeyPrivateKeyManager::FreeInstance();
}

// OpenTransfer has to run before Ask or Encrypt, because it fetches the pair that both work with.
// It also fills in the encrypted form of the id "vt", which the tests pass to Ask.
class VerifyKeyTest : public UploadReceiverTest {
protected:
    // getServerInfo with the peer's key; the meta pair and the encrypted id.
    void OpenTransfer()
    {
        // The assert leaves only this function if the key cannot be made; the pair then stays
        // unset and the requests that follow fail.
        ASSERT_TRUE(encryption.CreateRSAKey(peerPrivate, peerPublic));
        const std::string answer = Upload({{"_action", "getServerInfo"},
                                           {"_transferId", "vt"},
                                           {"_public", encryption.RSAPublicKeyToString(peerPublic)}});
        bool failed = false;
        const std::string plain =
            encryption.RSAStringDecrypt(encryption.StringDecryptBase64(answer), peerPrivate, false, failed);
        metaKey = encryption.StringDecryptBase64(Tag(plain, "meta_key"));
        metaIv = encryption.StringDecryptBase64(Tag(plain, "meta_iv"));
        encryptedId = Encrypt("vt");
    }
    std::string Encrypt(const std::string& text)
    {
        return CEncryption(metaKey, metaIv)
            .AESStringEncrypt(text, CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
    }
    // Sends the peer's verify key encrypted under the transfer's pair. With the public key added,
    // also encrypted, the answer comes back RSA-encrypted and is opened here, so the tests compare
    // plain tagged text either way.
    std::string Ask(const std::string& transferId, bool withPublic)
    {
        Fields fields = {
            {"_action", "getVerifyKey"}, {"_transferId", transferId}, {"_verifyKey", Encrypt("peer-key")}};
        if (withPublic)
            fields.push_back({"_public", Encrypt(encryption.RSAPublicKeyToString(peerPublic))});
        const std::string answer = Upload(fields);
        // An answer in plain starts with "<", a character that Base64 does not have, so the first
        // character tells the two forms apart. Refusals can come in plain even when a public key
        // was sent.
        if (!withPublic || answer.compare(0, 1, "<") == 0)
            return answer;
        bool failed = false;
        return encryption.RSAStringDecrypt(encryption.StringDecryptBase64(answer), peerPrivate, false,
                                           failed);
    }
    CEncryption encryption;
    CryptoPP::InvertibleRSAFunction peerPrivate;
    CryptoPP::RSAFunction peerPublic;
    std::string metaKey, metaIv, encryptedId;
};

TEST_F(VerifyKeyTest, TheVerifyKeyServersExactAnswerDecides)
{
    // Makes the test CA trusted for the check over HTTPS further down, in which the agent itself
    // is the client.
    ScopedEnv trusted("SSL_CERT_FILE", TestCa().caFile);
    TransferTestServer verifier;
    ASSERT_TRUE(verifier.started());
    OpenTransfer();
    CTolvagentConfig::Instance()->SetVerifyKey("own-key");
    // Only a 200 whose body is exactly "true" counts as consent. A trailing line feed (%0A),
    // capital letters or a 500 with the right body all give 0005.
    struct Case {
        std::string path;
        std::string code;
    } cases[] = {
        {"/status/200?body=true", "0000"},
        {"/status/200?body=true%0A", "0005"},
        {"/status/200?body=TRUE", "0005"},
        {"/status/500?body=true", "0005"},
    };
    for (const Case& c : cases) {
        // The address is read from the configuration at each request, so every row can switch it
        // without a new transfer.
        CTolvagentConfig::Instance()->SetVerifyKeyUrl(verifier.Url(c.path));
        EXPECT_EQ(Ask(encryptedId, true), "<file_code>" + c.code + "</file_code>\n") << c.path;
    }
    // The verifier receives the peer's key decrypted as "_origVerifyKey" and the agent's own as
    // "_destVerifyKey". Swapping the two would still pass the rows above, as their answers are
    // fixed.
    const auto records = verifier.Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().form.at("_origVerifyKey"), "peer-key");
    EXPECT_EQ(records.back().form.at("_destVerifyKey"), "own-key");

    CTolvagentConfig::Instance()->SetVerifyKeyUrl(verifier.Url("/status/200?body=true", true));
    EXPECT_EQ(Ask(encryptedId, false), "<file_code>0000</file_code>\n") << "over https, answered in plain";
    // The request is otherwise the same, but the receiver cannot find the pair and so cannot read
    // the public key either; the refusal comes back unencrypted.
    EXPECT_EQ(Ask("vt", true), "<file_code>0001</file_code>\n") << "the plain id has no pair";
    CTolvagentConfig::Instance()->SetVerifyKey("");
    EXPECT_EQ(Ask(encryptedId, false), "<file_code>0003</file_code>\n") << "even though the server says true";
    CTolvagentConfig::Instance()->SetVerifyKeyUrl(L"");
    EXPECT_EQ(Ask(encryptedId, false), "<file_code>0005</file_code>\n");
}

} // namespace

namespace {

// Calls the naming rule directly, without a server. The files present decide the result:
// "report.pdf" with "report(1).pdf" taken gives 2. The number goes before the extension, and since
// ".profile" counts as all extension it becomes "(1).profile". A zipped name is changed to ".zip"
// first, and overwriting keeps a taken name.
TEST(RenameFileTest, SaveNames)
{
    TempDir folder;
    WriteWholeFile(folder.file("report.pdf"), "");
    WriteWholeFile(folder.file("report(1).pdf"), "");
    WriteWholeFile(folder.file(".profile"), "");
    CTolvServerModule module(folder.wpath(), 0);
    struct Case {
        const wchar_t* name;
        bool zipped;
        eDuplicationFile policy;
        const wchar_t* saveName;
    } cases[] = {
        {L"report.pdf", false, DUPLICATION_FILE_NUMBERING, L"report(2).pdf"},
        {L".profile", false, DUPLICATION_FILE_NUMBERING, L"(1).profile"},
        {L"photos.tar", true, DUPLICATION_FILE_NUMBERING, L"photos.zip"},
        {L"report.pdf", false, DUPLICATION_FILE_OVERWRITE, L"report.pdf"},
        {L"new.txt", false, DUPLICATION_FILE_NUMBERING, L"new.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(module.RenameFile(folder.wpath(), c.name, c.zipped, c.policy, false), c.saveName) << c.name;
    // With the last argument true the name comes back as it is, although the file exists and the
    // policy is numbering.
    EXPECT_EQ(module.RenameFile(folder.wpath(), L"report.pdf", false, DUPLICATION_FILE_NUMBERING, true),
              L"report.pdf");
}

} // namespace
