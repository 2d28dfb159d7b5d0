// The download routes of the test server, spoken to over a plain socket:
// what bytes, digests, URLs and lists it serves, how its scripts break the
// replies, and what it records. Ciphertext is checked against the openssl
// tool.
#include "tests/support/TransferTestServer.h"

#include "common/crypto/Encryption.h"
#include "common/crypto/StreamDigest.h"
#include "tests/support/OpenSslCli.h"
#include "tests/support/RawHttp.h"

#include <sys/stat.h>

#include <algorithm>

using tolv::test::PortAndTarget;
using tolv::test::TransferTestServer;
using tolv::test::UploadEvent;

namespace {

using Reply = tolv::test::RawReply;
using Fields = tolv::test::FormFields;

// headers holds whole header lines, each with its own "\r\n", as the callers below pass them.
Reply Get(int port, const std::string& target, const std::string& headers = std::string())
{
    return tolv::test::RawGet(port, target, headers);
}

Reply Post(int port, const std::string& target, const Fields& fields)
{
    return tolv::test::RawPost(port, target, fields);
}

// Repeatable bytes that depend on position and seed. With seed 3, byte 0 is 93 and byte 1 is (197
// + 93) & 0xFF = 34. The i / 509 term breaks the cycle of 256: byte 512 is 94, not 93 again, so a
// slice served from a wrong offset is likely to differ from the expected one.
std::string Pattern(std::size_t size, unsigned seed = 3)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 197 + seed * 31 + i / 509) & 0xFF);
    return text;
}

std::string Md5(const std::string& bytes)
{
    CStreamDigest digest(CStreamDigest::Kind::MD5);
    digest.Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest.Final();
}

// Two digits make one byte, and an odd last digit is dropped: "0a1" gives the single byte 0x0a. A
// pair that does not start with a hex digit makes std::stoi throw.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// 64 digits for the 32 bytes of an AES-256 key, and below 32 digits for the 16 bytes of a CBC
// block. They stay in hex because the openssl options and the URLs take them so; FromHex gives the
// raw bytes for CEncryption.
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kIvHex = "f0e0d0c0b0a090807060504030201000";

// GoogleTest builds a new fixture for each test, so each one has its own server with an empty
// record. That is why the tests can address events by index, counting from their own first
// request.
class DownloadRoutesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test talks to port 0.
        ASSERT_TRUE(server.started());
        ::mkdir(server.root().file("d").c_str(), 0755);
        tolv::test::WriteWholeFile(server.root().file("d/data.bin"), data);
    }
    // The ciphertext openssl makes of a root file.
    std::string OpenSslCipher(const std::string& name)
    {
        // The output lands beside the source under the served root, where routes that walk that
        // folder can find it; a test that lists the folder afterwards has to delete it.
        const std::string out = server.root().file(name + ".openssl");
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(tolv::test::RunOpenSsl("enc -aes-256-cbc -in " +
                                         tolv::test::Quote(server.root().file(name)) + " -out " +
                                         tolv::test::Quote(out) + " -K " + kKeyHex + " -iv " + kIvHex),
                  0);
        return tolv::test::ReadWholeFile(out);
    }
    // Keeps the order of arrival, so an index counts the requests of this verb alone and other
    // verbs in between do not shift it.
    std::vector<UploadEvent> EventsOf(const std::string& verb) const
    {
        std::vector<UploadEvent> events;
        for (const UploadEvent& event : server.DownloadEvents())
            if (event.verb == verb)
                events.push_back(event);
        return events;
    }

    TransferTestServer server;
    const std::string data = Pattern(10000);
};

TEST_F(DownloadRoutesTest, SliceFetchesServeTheBytesTheyAskFor)
{
    const std::string cipher = OpenSslCipher("d/data.bin");
    // PKCS padding adds a block even when the size is a multiple of 16: 10000 is 625 blocks, so
    // the ciphertext has 626, or 10016 bytes.
    ASSERT_EQ(cipher.size(), 10000u + 16);
    const std::string enc = "/enc/d/data.bin?key=" + kKeyHex + "&iv=" + kIvHex;
    struct Case {
        const char* name;
        std::string target;
        std::string headers;
        int status;
        std::string body;
    };
    // Both kinds of range include their last byte: "bytes=100-2099" is 2000 bytes, and
    // _StartOffset=4096 with _EndOffset=8191 is 4096. They differ in the status, 206 for the Range
    // header and 200 for the query offsets. With _IsDisableIO the path need not exist, and offsets
    // 0 to 9 yield ten zero bytes. The ciphertext stream from 9984 to 10015 is its last 32 bytes,
    // padding included.
    const Case cases[] = {
        {"range", "/d/data.bin", "Range: bytes=100-2099\r\n", 206, data.substr(100, 2000)},
        {"range to the end", "/d/data.bin", "Range: bytes=9000-\r\n", 206, data.substr(9000)},
        {"range past the end", "/d/data.bin", "Range: bytes=9000-20000\r\n", 206, data.substr(9000)},
        {"stream offsets", "/d/data.bin?_StartOffset=4096&_EndOffset=8191", "", 200, data.substr(4096, 4096)},
        {"slice-transfer offsets",
         "/d/data.bin?_StartOffset=10&_EndOffset=19&_IsSliceTransfer=true&_OrigStartOffset=0", "", 200,
         data.substr(10, 10)},
        {"whole", "/d/data.bin", "", 200, data},
        {"server IO disabled", "/nothing?_StartOffset=0&_EndOffset=9&_IsDisableIO=true", "", 200,
         std::string(10, '\0')},
        {"ciphertext range", enc, "Range: bytes=16-1039\r\n", 206, cipher.substr(16, 1024)},
        {"ciphertext stream", enc + "&_StartOffset=9984&_EndOffset=10015", "", 200, cipher.substr(9984)},
        {"missing file", "/d/none.bin", "", 404, "no such file"},
        {"range beyond the file", "/d/data.bin", "Range: bytes=10000-10010\r\n", 416,
         "range not satisfiable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = Get(server.port(), c.target, c.headers);
        EXPECT_EQ(reply.status, c.status);
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not thousands of
        // binary bytes.
        EXPECT_TRUE(reply.body == c.body) << reply.body.size();
    }
    EXPECT_EQ(Get(server.port(), "/d/data.bin", "Range: bytes=100-2099\r\n").Header("Content-Range"),
              "bytes 100-2099/10000");

    const std::vector<UploadEvent> slices = EventsOf("slice");
    ASSERT_GE(slices.size(), 2u);
    // The first slice event belongs to the first row of the table. A slice event carries the path
    // as its transferId, and "from" and "last" are inclusive, hence 2000 bytes sent for 100 to
    // 2099.
    EXPECT_EQ(slices[0].transferId, "/d/data.bin");
    EXPECT_EQ(slices[0].Value("range"), "bytes=100-2099");
    EXPECT_EQ(slices[0].Number("from"), 100);
    EXPECT_EQ(slices[0].Number("last"), 2099);
    EXPECT_EQ(slices[0].Number("sent"), 2000);
    EXPECT_EQ(slices[0].Value("whole"), "1");
}

// A file's replies carry its ETag and Last-Modified, as a real server's
// do, unless the script asks for a server without them; a range asked
// If-Range under another version gets the whole file.
TEST_F(DownloadRoutesTest, FilesCarryTheirValidatorsUnlessAskedWithout)
{
    const Reply plain = Get(server.port(), "/d/data.bin");
    const std::string etag = plain.Header("ETag");
    const std::string modified = plain.Header("Last-Modified");
    ASSERT_FALSE(etag.empty()) << plain.head;
    ASSERT_FALSE(modified.empty()) << plain.head;
    // A leading quote marks a strong ETag; a weak one starts with W/ and could not serve in
    // If-Range.
    EXPECT_EQ(etag.front(), '"');
    // A slice must show the same ETag as the whole file, since a client compares the two to know
    // that its slices belong together.
    EXPECT_EQ(Get(server.port(), "/d/data.bin", "Range: bytes=0-9\r\n").Header("ETag"), etag);

    const Reply without = Get(server.port(), "/d/data.bin?slice.validator=none", "Range: bytes=0-9\r\n");
    EXPECT_FALSE(without.HasHeader("ETag")) << without.head;
    EXPECT_FALSE(without.HasHeader("Last-Modified")) << without.head;

    struct Case {
        const char* name;
        std::string ifRange;
        int status;
        std::string body;
    };
    // Either validator of the current file keeps the range, 1000 bytes with 206. The other two
    // rows name a different version, and there the Range header is ignored and all 10000 bytes
    // come with 200.
    const Case cases[] = {
        {"its ETag", etag, 206, data.substr(1000, 1000)},
        {"its Last-Modified", modified, 206, data.substr(1000, 1000)},
        {"another ETag", "\"0-0-0\"", 200, data},
        {"another date", "Thu, 01 Jan 1970 00:00:00 GMT", 200, data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply =
            Get(server.port(), "/d/data.bin", "Range: bytes=1000-1999\r\nIf-Range: " + c.ifRange + "\r\n");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(reply.body == c.body) << reply.body.size();
    }
}

TEST_F(DownloadRoutesTest, ByteScriptsBreakTheRepliesTheyName)
{
    const std::string range = "Range: bytes=1000-1999\r\n";
    struct Case {
        const char* name;
        std::string query;
        int status;
        std::string body;
        std::string header; // a header the reply must carry ("-X": must not)
    };
    // Each script acts on the same request for bytes 1000 to 1999. "extra" goes on with the file's
    // own bytes, so 24 more make 1024 up to offset 2023, while "short" leaves 976. "declare"
    // announces 5000 but sends the 1000 asked for. A script with "slice.start" applies to requests
    // starting at that offset: 0 leaves this one alone, 1000 hits it. Delays and throttling must
    // not change the bytes.
    const Case cases[] = {
        {"ignored range", "slice.ignoreRange=1", 200, data, ""},
        {"dropped after k bytes", "slice.dropAfter=300", 206, data.substr(1000, 300), ""},
        {"wrong length", "slice.declare=5000", 206, data.substr(1000, 1000), ""},
        {"no length", "slice.nolength=1", 206, data.substr(1000, 1000), "-Content-Length"},
        {"chunked", "slice.chunked=1", 206, data.substr(1000, 1000), "Transfer-Encoding"},
        {"extra bytes", "slice.extra=24", 206, data.substr(1000, 1024), ""},
        {"short", "slice.short=24", 206, data.substr(1000, 976), ""},
        {"missing slice", "slice.status=403&slice.body=The%20slice%20does%20not%20exist", 403,
         "The slice does not exist", ""},
        {"tagged code", "slice.status=500&slice.code=0010", 500, "<file_code>0010</file_code>", ""},
        {"custom code", "slice.status=500&slice.customcode=12&slice.custommsg=t&slice.confirm=FALSE", 500,
         "<file_code>0</file_code><file_customerrorcode>12</file_customerrorcode><file_custommsg>t</"
         "file_custommsg>"
         "<file_confirm>FALSE</file_confirm>",
         ""},
        {"bare status", "slice.status=500", 500, "status 500", ""},
        {"redirect", "slice.status=302&slice.location=/d/data.bin", 302, "status 302", "Location"},
        {"not this start", "slice.start=0&slice.status=500", 206, data.substr(1000, 1000), ""},
        {"this start", "slice.start=1000&slice.status=500", 500, "status 500", ""},
        {"stall and throttle", "slice.delay=20&slice.stallBody=20&slice.throttle=200000", 206,
         data.substr(1000, 1000), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = Get(server.port(), "/d/data.bin?" + c.query, range);
        EXPECT_EQ(reply.status, c.status);
        // The output is cut to 200 characters, because an unexpected body may be the whole binary
        // file.
        EXPECT_TRUE(reply.body == c.body) << reply.body.substr(0, 200);
        if (!c.header.empty() && c.header[0] == '-') {
            EXPECT_FALSE(reply.HasHeader(c.header.substr(1))) << reply.head;
        } else if (!c.header.empty()) {
            EXPECT_TRUE(reply.HasHeader(c.header)) << reply.head;
        }
    }
    // Index 1 is the second row, "dropped after k bytes": 300 of the 1000 bytes went out, so
    // "whole" is 0.
    const UploadEvent dropped = EventsOf("slice")[1];
    EXPECT_EQ(dropped.Number("sent"), 300);
    EXPECT_EQ(dropped.Value("whole"), "0");

    // A redirect to the very target, and `at` counting the requests of one
    // start only.
    const Reply self = Get(server.port(), "/d/data.bin?slice.status=307&slice.location=self", range);
    // "self" sends the client back to the same target with the script still in it, so a client
    // that follows it meets the redirect again.
    EXPECT_EQ(self.Header("Location"), "/d/data.bin?slice.status=307&slice.location=self");
    std::vector<int> statuses;
    // Each round asks once from offset 0 and once from offset 7, and the script should hit the
    // second request from 7. If requests from 0 were counted as well, the very first one from 7
    // would be number two and the result would start with 503.
    for (int i = 0; i < 3; ++i) {
        Get(server.port(), "/d/data.bin?slice.start=7&slice.at=2&slice.status=503", "Range: bytes=0-9\r\n");
        statuses.push_back(Get(server.port(), "/d/data.bin?slice.start=7&slice.at=2&slice.status=503",
                               "Range: bytes=7-9\r\n")
                               .status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{206, 503, 206}));
    // Dropped without a reply.
    EXPECT_EQ(Get(server.port(), "/d/data.bin?slice.noreply=1", range).status, 0);
}

TEST_F(DownloadRoutesTest, FileActionsAnswerEmptyUnlessScripted)
{
    // The first event is checked against this query further down, so both must change together.
    const Reply start = Get(server.port(), "/d/data.bin?id=7&_Action=DownloadStart");
    EXPECT_EQ(start.status, 200);
    EXPECT_EQ(start.body, "");
    // A script key starts with the name of the action it applies to; "code" becomes a file_code
    // element in the body.
    const Reply complete =
        Get(server.port(), "/d/data.bin?_Action=DownloadComplete&a=1&b=2&DownloadComplete.code=0");
    EXPECT_EQ(complete.body, "<file_code>0</file_code>");
    // "tag." followed by a name writes an element of that name, with the value percent-decoded:
    // %7B arrives as an opening brace and %22 as a quote.
    const Reply sized = Get(server.port(), "/d/"
                                           "data.bin?&_Action=DownloadStart&DownloadStart.tag.file_"
                                           "customvalue=%7B%22fileSize%22%3A%222048%22%7D");
    EXPECT_EQ(sized.body, "<file_customvalue>{\"fileSize\":\"2048\"}</file_customvalue>");
    const Reply failed =
        Get(server.port(), "/d/data.bin?_Action=DownloadError&DownloadError.status=500&DownloadError."
                           "customcode=7&DownloadError.cancel=True");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "<file_customerrorcode>7</file_customerrorcode><file_cancel>True</file_cancel>");
    EXPECT_EQ(Get(server.port(),
                  "/d/data.bin?_Action=DownloadCancel&DownloadCancel.status=302&DownloadCancel."
                  "location=/elsewhere")
                  .Header("Location"),
              "/elsewhere");

    const std::vector<UploadEvent> events = server.DownloadEvents();
    // Five requests were made, and each leaves one event, including those scripted to fail or
    // redirect. Index 2 is the second DownloadStart, which is not checked again.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].verb, "DownloadStart");
    // The query is recorded as sent, with its parameters in the client's order.
    EXPECT_EQ(events[0].Value("query"), "id=7&_Action=DownloadStart");
    EXPECT_EQ(events[1].verb, "DownloadComplete");
    EXPECT_EQ(events[3].verb, "DownloadError");
    EXPECT_EQ(events[3].Number("status"), 500);
    EXPECT_EQ(events[4].verb, "DownloadCancel");
}

TEST_F(DownloadRoutesTest, IntegrityAnswersTheMd5OfTheRange)
{
    const std::string query = "/d/data.bin?_StartOffset=2000&_EndOffset=5999&_Integrity=true";
    // Offsets 2000 to 5999 include both ends, which makes 4000 bytes.
    const std::string expected = Md5(data.substr(2000, 4000));
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(Get(server.port(), query).body, expected);
    std::string upper = expected;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(Get(server.port(), query + "&integrity.form=upper").body, upper);
    EXPECT_EQ(Get(server.port(), query + "&integrity.form=newline").body, expected + "\n");
    // The wrong digest still has 32 hex digits, so a check of its length would not notice it.
    EXPECT_EQ(Get(server.port(), query + "&integrity.form=wrong").body, std::string(32, '0'));
    EXPECT_EQ(Get(server.port(), "/d/none.bin?_StartOffset=0&_EndOffset=1&_Integrity=true").status, 404);
    EXPECT_EQ(Get(server.port(), query + "&integrity.status=500").status, 500);

    // The ciphertext's digest, and a reply under the file key for meta-data
    // encryption.
    const std::string cipher = OpenSslCipher("d/data.bin");
    // 10015 is the last offset of the 10016-byte ciphertext, so this digest covers all of it,
    // padding included.
    EXPECT_EQ(Get(server.port(), "/enc/d/data.bin?key=" + kKeyHex + "&iv=" + kIvHex +
                                     "&_StartOffset=0&_EndOffset=10015&_Integrity=true")
                  .body,
              Md5(cipher));
    // With replyKey and replyIv the digest itself comes back encrypted. Decrypting it with the
    // same key and IV must give the plain digest of the same range.
    const Reply sealed = Get(server.port(), query + "&replyKey=" + kKeyHex + "&replyIv=" + kIvHex);
    const CEncryption encryption(FromHex(kKeyHex), FromHex(kIvHex));
    EXPECT_EQ(encryption.AESStringDecrypt(sealed.body, CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING),
              expected);
}

TEST_F(DownloadRoutesTest, PresignedUrlsLeadToStorageObjectsOnTheSecondPort)
{
    const Reply presigned = Get(server.port(), "/presign/d/data.bin");
    ASSERT_EQ(presigned.status, 200);
    // Only the beginning is compared; what follows "sig=" may vary. The port must be the second
    // one, not the port that was asked.
    ASSERT_EQ(presigned.body.rfind(
                  "http://127.0.0.1:" + std::to_string(server.port2()) + "/store/d/data.bin?sig=", 0),
              0u)
        << presigned.body;
    const auto [port, target] = PortAndTarget(presigned.body);
    EXPECT_TRUE(Get(port, target, "Range: bytes=500-1499\r\n").body == data.substr(500, 1000));
    // The same object without its signature parameter is refused, so the tests have to use the URL
    // as it was handed out.
    EXPECT_EQ(Get(port, "/store/d/data.bin").status, 403);

    // A slice object: the slice 4000..5999, asked from 100 bytes in with the
    // slice length as the end of the range.
    const Reply sliceUrl = Get(server.port(), "/presign/d/data.bin?_StartOffset=4100&_EndOffset=5999"
                                              "&_IsSliceTransfer=true&_OrigStartOffset=4000");
    const auto [slicePort, sliceTarget] = PortAndTarget(sliceUrl.body);
    // The object is the slice from _OrigStartOffset 4000 to _EndOffset 5999, so it has 2000 bytes
    // and its last offset is 1999. The end asked for, 2000, is one too far and is cut back:
    // offsets 100 to 1999 are 1900 bytes, taken from file offset 4100 on.
    const Reply piece = Get(slicePort, sliceTarget, "Range: bytes=100-2000\r\n");
    EXPECT_EQ(piece.status, 206);
    EXPECT_TRUE(piece.body == data.substr(4100, 1900));
    EXPECT_EQ(piece.Header("Content-Range"), "bytes 100-1999/2000");
    const std::vector<UploadEvent> stores = EventsOf("store");
    ASSERT_FALSE(stores.empty());
    // The reply counts within the slice object, but the event gives offsets in the file: 4000 +
    // 100 and 4000 + 1999.
    EXPECT_EQ(stores.back().Number("from"), 4100);
    EXPECT_EQ(stores.back().Number("last"), 5999);

    // The reply forms.
    const std::string json = Get(server.port(), "/presign/d/data.bin?presign.form=json").body;
    EXPECT_EQ(json.rfind("{\"presignedUrl\":\"http://127.0.0.1:", 0), 0u) << json;
    // This form answers without the presignedUrl member, whereas the next one is not JSON at all.
    EXPECT_EQ(Get(server.port(), "/presign/d/data.bin?presign.form=nomember").body.find("presignedUrl"),
              std::string::npos);
    EXPECT_EQ(Get(server.port(), "/presign/d/data.bin?presign.form=bad").body, "{not json");
    // presign.url replaces the result outright, here with a scheme other than HTTP.
    EXPECT_EQ(Get(server.port(), "/presign/d/data.bin?presign.url=ftp://x/y").body, "ftp://x/y");
    // "same" keeps the object on the port that was asked, in place of the second port.
    EXPECT_EQ(Get(server.port(), "/presign/d/data.bin?presign.origin=same")
                  .body.rfind("http://127.0.0.1:" + std::to_string(server.port()) + "/store/", 0),
              0u);
    const Reply missing = Get(
        server.port(), "/presign/d/data.bin?presign.status=403&presign.body=The%20slice%20is%20not%20valid");
    EXPECT_EQ(missing.status, 403);
    EXPECT_EQ(missing.body, "The slice is not valid");
    EXPECT_EQ(Get(server.port(), "/presign/d/none.bin").status, 404);

    // Encrypted sources keep their key in the object's URL.
    const std::string cipher = OpenSslCipher("d/data.bin");
    const Reply encUrl = Get(server.port(), "/presign/enc/d/data.bin?key=" + kKeyHex + "&iv=" + kIvHex);
    // The test adds nothing to the URL it got, so the ciphertext can match only if key and IV came
    // along in it.
    const auto [encPort, encTarget] = PortAndTarget(encUrl.body);
    EXPECT_TRUE(Get(encPort, encTarget).body == cipher);
}

TEST_F(DownloadRoutesTest, RelayFetchServesTheDestinationsRange)
{
    // The destination is a full URL on this same server, so its file can be compared with data.
    const std::string destination = server.NarrowUrl("/d/data.bin");
    const Reply reply = Post(server.port(), "/relay-fetch",
                             {{"_action", "getFileSlice"},
                              {"_startOffset", "10"},
                              {"_endOffset", "4009"},
                              {"_destination", destination}});
    EXPECT_EQ(reply.status, 200);
    // The offsets come from the form fields and include both ends: 10 to 4009 is 4000 bytes.
    EXPECT_TRUE(reply.body == data.substr(10, 4000));
    // The script sits in the query of the relay URL, not in the form, and its keys start with the
    // _action value.
    const Reply missing =
        Post(server.port(),
             "/relay-fetch?getFileSlice.status=403&getFileSlice.body=The%20slice%20does%20not%20exist",
             {{"_action", "getFileSlice"},
              {"_startOffset", "0"},
              {"_endOffset", "9"},
              {"_destination", destination}});
    EXPECT_EQ(missing.status, 403);
    // A destination without a file gives the client a 404, with no script involved.
    EXPECT_EQ(Post(server.port(), "/relay-fetch",
                   {{"_action", "getFileSlice"},
                    {"_startOffset", "0"},
                    {"_endOffset", "9"},
                    {"_destination", server.NarrowUrl("/d/none.bin")}})
                  .status,
              404);
    const std::vector<UploadEvent> fetches = EventsOf("getFileSlice");
    // The scripted refusal and the missing file are recorded too, so three posts make three
    // events.
    ASSERT_EQ(fetches.size(), 3u);
    EXPECT_EQ(fetches[0].Number("from"), 10);
    EXPECT_EQ(fetches[0].Number("last"), 4009);
    EXPECT_EQ(fetches[0].Value("whole"), "1");
}

TEST_F(DownloadRoutesTest, PagedListsServeTheirPagesAtTheOffsetAsked)
{
    ::mkdir(server.root().file("many").c_str(), 0755);
    // Eight files of 100 to 107 bytes, so size and content tell them apart. The folder made next
    // to them must not show up in the lists.
    for (int i = 0; i < 8; ++i)
        tolv::test::WriteWholeFile(server.root().file("many/f" + std::to_string(i) + ".bin"),
                                   Pattern(100 + i, i));
    ::mkdir(server.root().file("many/sub").c_str(), 0755);

    // With three files a page, offsets 0, 3 and 6 give f0 to f2, f3 to f5, and the last two files,
    // where isFinish turns true. The offset counts files, not pages.
    const std::string pages[] = {
        Get(server.port(), "/list/many?pageSize=3&_offset=0").body,
        Get(server.port(), "/list/many?pageSize=3&_offset=3").body,
        Get(server.port(), "/list/many?pageSize=3&_offset=6").body,
    };
    // An empty path gives just scheme, address and port, without a slash at the end, so the
    // expected paths start with one.
    const std::string origin = server.NarrowUrl("");
    EXPECT_EQ(pages[0],
              "{\"isFinish\":false,\"files\":[{\"downloadUrl\":\"" + origin +
                  "/many/f0.bin\",\"printFileName\":\"f0.bin\",\"fileSize\":100},{\"downloadUrl\":\"" +
                  origin +
                  "/many/f1.bin\",\"printFileName\":\"f1.bin\",\"fileSize\":101},{\"downloadUrl\":\"" +
                  origin + "/many/f2.bin\",\"printFileName\":\"f2.bin\",\"fileSize\":102}]}");
    EXPECT_EQ(pages[1].rfind("{\"isFinish\":false,", 0), 0u);
    EXPECT_EQ(pages[2],
              "{\"isFinish\":true,\"files\":[{\"downloadUrl\":\"" + origin +
                  "/many/f6.bin\",\"printFileName\":\"f6.bin\",\"fileSize\":106},{\"downloadUrl\":\"" +
                  origin + "/many/f7.bin\",\"printFileName\":\"f7.bin\",\"fileSize\":107}]}");
    // Offset 9 lies beyond the eight files and gives an empty, finished page rather than an error.
    EXPECT_EQ(Get(server.port(), "/list/many?pageSize=3&_offset=9").body, "{\"isFinish\":true,\"files\":[]}");
    // A list URL whose question mark comes from the client.
    EXPECT_EQ(Get(server.port(), "/list/many?&_offset=7").body.find("f7.bin") != std::string::npos, true);

    // Encrypted files are listed at their ciphertext route and size, with
    // the file query carried along.
    const std::string encrypted = Get(server.port(), "/list/many?_offset=0&pageSize=1&key=" + kKeyHex +
                                                         "&iv=" + kIvHex + "&fileQuery=slice.at%3D1")
                                      .body;
    // fileQuery arrives percent-encoded and is decoded once, so slice.at%3D1 becomes slice.at=1 at
    // the end of the file's URL.
    EXPECT_NE(encrypted.find("/enc/many/f0.bin?key=" + kKeyHex + "&iv=" + kIvHex + "&slice.at=1\""),
              std::string::npos)
        << encrypted;
    // The 100 bytes of f0.bin are padded to the next multiple of 16, which is 112.
    EXPECT_NE(encrypted.find("\"fileSize\":112"), std::string::npos);

    // A list file holds any entries; paths get this server's origin.
    tolv::test::WriteWholeFile(
        server.root().file("names.json"),
        "[{\"downloadUrl\":\"/many/f0.bin\",\"printFileName\":\"../x\",\"fileSize\":100},"
        "{\"downloadUrl\":\"http://elsewhere/y\",\"printFileName\":\"/abs\",\"fileSize\":1},7]");
    // Only a downloadUrl that is a path gets the origin in front. The full URL, the odd file names
    // and even the bare 7 pass through unchanged, so a test can feed a client whatever entries it
    // needs.
    EXPECT_EQ(Get(server.port(), "/list/names.json?_offset=0").body,
              "{\"isFinish\":true,\"files\":[{\"downloadUrl\":\"" + origin +
                  "/many/f0.bin\",\"printFileName\":\"../x\",\"fileSize\":100},{\"downloadUrl\":\"http://"
                  "elsewhere/y\","
                  "\"printFileName\":\"/abs\",\"fileSize\":1},7]}");

    // Scripted pages, and a list that does not exist.
    EXPECT_EQ(Get(server.port(), "/list/many?_offset=0&fileList.status=500").status, 500);
    EXPECT_EQ(Get(server.port(),
                  "/list/many?_offset=0&fileList.body=%7B%22isFinish%22%3Afalse%2C%22files%22%3A%5B%5D%7D")
                  .body,
              "{\"isFinish\":false,\"files\":[]}");
    EXPECT_EQ(Get(server.port(), "/list/none?_offset=0").status, 404);
    const std::vector<UploadEvent> events = EventsOf("fileList");
    // The elements of a braced list are evaluated from left to right, so event 1 is the page at
    // offset 3 and event 2 the finished one at offset 6.
    EXPECT_EQ(events[1].Value("offset"), "3");
    EXPECT_EQ(events[1].Number("count"), 3);
    EXPECT_EQ(events[2].Value("finish"), "1");
}

TEST_F(DownloadRoutesTest, SliceInfoAnnouncesTheFoldersSlicesUntilFinish)
{
    ::mkdir(server.root().file("r").c_str(), 0755);
    ::mkdir(server.root().file("r/sub").c_str(), 0755);
    ::mkdir(server.root().file("r/void").c_str(), 0755);
    // In slices of 1000 this file gives 1000, 1000 and 500, and b.bin gives one of 700. With two
    // slices a reply, the first holds two of a.bin, the second the rest of a.bin and b.bin, the
    // third the empty folder "void", and the fourth says "finish".
    tolv::test::WriteWholeFile(server.root().file("r/a.bin"), Pattern(2500));
    tolv::test::WriteWholeFile(server.root().file("r/sub/b.bin"), Pattern(700));
    // The calls share the transfer id R1, so each continues where the one before stopped and their
    // order matters. A query passed in must start with "&", because it is appended to one that has
    // parameters already.
    const auto ask = [&](const std::string& query, const Fields& extra = {}) {
        Fields fields = {{"_relayTransferId", "R1"}, {"_deviceId", "dev"}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        return Post(server.port(), "/relay/r?sliceSize=1000&perReply=2" + query, fields).body;
    };

    const std::string origin = server.NarrowUrl("");
    const std::string first = ask("", {{"_retry", "true"}});
    EXPECT_EQ(
        first,
        "[{\"fileId\":\"R1-1\",\"printFileName\":\"a.bin\",\"downloadUrl\":\"" + origin +
            "/r/a.bin\",\"fileSize\":2500,\"isFolder\":false,\"subFolder\":\"\",\"encrypt\":0,"
            "\"isCompress\":false,\"slice\":[{\"startOffset\":0,\"sliceSize\":1000,\"integrityType\":\"\","
            "\"integrityValue\":\"\"},{\"startOffset\":1000,\"sliceSize\":1000,\"integrityType\":\"\","
            "\"integrityValue\":\"\"}]}]");
    // "_retry" as "false" asks for what is still to be announced; "true" starts again.
    const std::string second = ask("", {{"_retry", "false"}});
    EXPECT_NE(second.find("\"startOffset\":2000,\"sliceSize\":500"), std::string::npos) << second;
    EXPECT_NE(second.find("\"printFileName\":\"b.bin\""), std::string::npos);
    EXPECT_NE(second.find("\"subFolder\":\"sub\""), std::string::npos);
    const std::string third = ask("", {{"_retry", "false"}});
    EXPECT_NE(third.find("\"printFileName\":\"void\",\"downloadUrl\":\"\",\"fileSize\":0,\"isFolder\":true"),
              std::string::npos)
        << third;
    EXPECT_EQ(ask("", {{"_retry", "false"}}), "finish");

    // Asked again for one file: all its slices; a new run: everything.
    const std::string again = ask("", {{"_fileIds", "[\"R1-1\"]"}, {"_retry", "true"}});
    // The slice at 2000 is the third of a.bin, so a request for given files is not held to the two
    // slices of perReply.
    EXPECT_NE(again.find("\"startOffset\":2000"), std::string::npos);
    EXPECT_EQ(again.find("b.bin"), std::string::npos);
    // No _fileIds this time, and a single reply names both the first file and the last folder, so
    // perReply does not split a new run either.
    const std::string rerun = ask("", {{"_retry", "true"}});
    EXPECT_NE(rerun.find("a.bin"), std::string::npos);
    EXPECT_NE(rerun.find("void"), std::string::npos);

    // Scripted replies leave the announcements as they are.
    EXPECT_EQ(ask("&sliceInfo.body=%5B%5D", {{"_retry", "false"}}), "[]");
    // The rerun had announced everything, and the scripted reply between did not reset that, so
    // "finish" follows.
    EXPECT_EQ(ask("", {{"_retry", "false"}}), "finish");

    // Encrypted, with slice digests: ciphertext sizes and slices.
    const std::string cipher = OpenSslCipher("r/a.bin");
    ::unlink(server.root().file("r/a.bin.openssl").c_str());
    // A new transfer id starts a fresh announcement. The openssl output was written into the
    // folder being announced and is deleted just above, or it would be there as one more file.
    const std::string encrypted =
        Post(server.port(),
             "/relay/r?sliceSize=1008&sliceDigest=md5&compress=1&key=" + kKeyHex + "&iv=" + kIvHex,
             {{"_relayTransferId", "R2"}, {"_deviceId", "dev"}, {"_retry", "true"}})
            .body;
    // The sizes are those of the ciphertext: 2500 bytes are padded to 157 blocks of 16, or 2512.
    EXPECT_NE(
        encrypted.find(
            "\"fileSize\":2512,\"isFolder\":false,\"subFolder\":\"\",\"encrypt\":1,\"isCompress\":true"),
        std::string::npos)
        << encrypted;
    // A slice size of 1008 is 63 whole blocks, so the second slice starts at 1008. Its digest is
    // taken over the ciphertext, not over the plain bytes.
    EXPECT_NE(encrypted.find(
                  "{\"startOffset\":1008,\"sliceSize\":1008,\"integrityType\":\"md5\",\"integrityValue\":\"" +
                  Md5(cipher.substr(1008, 1008)) + "\"}"),
              std::string::npos);

    const std::vector<UploadEvent> events = EventsOf("sliceInfo");
    EXPECT_EQ(events[0].transferId, "R1");
    EXPECT_EQ(events[0].Value("retry"), "true");
    // Index 3 is the fourth request of R1, the first one answered with "finish".
    EXPECT_EQ(events[3].Value("reply"), "finish");
}

TEST_F(DownloadRoutesTest, ReportsAreRecordedWithTheirFields)
{
    const std::string target = "/report";
    // Each entry pairs the verb expected in the record with the form to post; the verb repeats the
    // form's _action.
    const std::vector<std::pair<std::string, Fields>> posts = {
        {"downloadCompleted",
         {{"_action", "downloadCompleted"},
          {"_transferId", "T"},
          {"_transferStatus", "complete"},
          {"_fileInfoList", "[]"}}},
        {"downloadFileInfo",
         {{"_action", "downloadFileInfo"}, {"_fileName", "a"}, {"_transferId", "T"}, {"_isFolder", "0"}}},
        {"downloadFileSliceCompleted",
         {{"_action", "downloadFileSliceCompleted"},
          {"_transferId", "T"},
          {"_start_offset", "0"},
          {"_end_offset", "9"}}},
        {"downloadFileCompleted",
         {{"_action", "downloadFileCompleted"}, {"_transferId", "T"}, {"_fileName", "a"}}},
    };
    for (const auto& post : posts)
        EXPECT_EQ(Post(server.port(), target, post.second).status, 200) << post.first;
    // The scripted failure posts the first form again, so it becomes a fifth event with status
    // 500.
    EXPECT_EQ(Post(server.port(), target + "?downloadCompleted.status=500", posts[0].second).status, 500);

    const std::vector<UploadEvent> events = server.DownloadEvents();
    ASSERT_EQ(events.size(), 5u);
    // Walks the four plain posts; the fifth event has no entry in posts and is checked after the
    // loop.
    for (std::size_t i = 0; i < posts.size(); ++i) {
        EXPECT_EQ(events[i].verb, posts[i].first);
        EXPECT_EQ(events[i].transferId, "T");
        // Every posted field must come back under its own name with its value unchanged, _action
        // and _transferId included, although these two also fill verb and transferId.
        for (const auto& field : posts[i].second)
            EXPECT_EQ(events[i].Value(field.first), field.second);
    }
    EXPECT_EQ(events[0].Value("_transferStatus"), "complete");
    EXPECT_EQ(events[4].Number("status"), 500);
}

} // namespace
