// The upload routes of the test server, spoken to over a plain socket with
// forms of the test's own: what it stores, assembles, answers and counts as a
// broken rule. Encryption is checked with the openssl tool and the client's
// RSA facade on the other side.
#include "tests/support/TransferTestServer.h"

#include "common/crypto/Encryption.h"
#include "common/crypto/StreamDigest.h"
#include "tests/support/OpenSslCli.h"
#include "tests/support/RawHttp.h"

#include <map>

using tolv::test::PortAndTarget;
using tolv::test::TransferTestServer;
using tolv::test::UploadEvent;

namespace {

using Fields = tolv::test::FormFields;

// The fields with name set to value, in its place or at the end.
Fields With(Fields fields, const std::string& name, const std::string& value)
{
    for (auto& field : fields)
        if (field.first == name) {
            field.second = value;
            return fields;
        }
    fields.emplace_back(name, value);
    return fields;
}

using Reply = tolv::test::RawReply;

Reply PostUpload(int port, const std::string& target, const Fields& fields, const std::string* data = nullptr)
{
    return tolv::test::RawPost(port, target, fields, data);
}

std::string UploadPattern(std::size_t size, unsigned seed = 7)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xFF);
    return text;
}

// The client's digest text of the bytes (CRC-32 decimal, MD5 hex).
std::string Digest(CStreamDigest::Kind kind, const std::string& bytes)
{
    CStreamDigest digest(kind);
    digest.Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest.Final();
}

class UploadRoutesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.started()); }

    Fields Registration(const std::string& fileId, std::size_t size, bool encrypt = false) const
    {
        return {{"_action", "getFileInfo"},
                {"_orig_filename", "a.bin"},
                {"_filesize", std::to_string(size)},
                {"_encrypt", encrypt ? "1" : "0"},
                {"_transferId", transferId},
                {"_fileId", fileId},
                {"_empty_folder", "0"}};
    }
    Fields Slice(const std::string& fileId, std::uint64_t size, std::uint64_t start, std::uint64_t end,
                 std::uint64_t resume, int index) const
    {
        return {{"_action", "attachFile"},
                {"_transferId", transferId},
                {"_filesize", std::to_string(size)},
                {"_index", std::to_string(index)},
                {"_start_offset", std::to_string(resume)},
                {"_end_offset", std::to_string(end)},
                {"_orig_start_offset", std::to_string(start)},
                {"_encrypt", "0"},
                {"_empty_folder", "0"},
                {"_fileId", fileId}};
    }
    Fields Completion(const std::string& fileId, std::size_t size) const
    {
        return {{"_action", "attachFileCompleted"},
                {"_filesize", std::to_string(size)},
                {"_transferId", transferId},
                {"_fileId", fileId},
                {"_isfolder", "0"},
                {"_encrypt", "0"}};
    }
    // Sends data in slices of sliceSize.
    void SendSlices(const std::string& target, const std::string& fileId, const std::string& data,
                    std::size_t sliceSize)
    {
        for (std::size_t start = 0, index = 1; start < data.size(); start += sliceSize, ++index) {
            const std::string piece = data.substr(start, sliceSize);
            const Reply reply = PostUpload(
                server.port(), target,
                Slice(fileId, data.size(), start, start + piece.size() - 1, start, static_cast<int>(index)),
                &piece);
            ASSERT_EQ(reply.Tag("file_code"), "0") << reply.body;
        }
    }
    std::vector<std::string> Rules() const
    {
        std::vector<std::string> rules;
        for (const auto& violation : server.UploadViolations())
            rules.push_back(violation.rule);
        return rules;
    }

    TransferTestServer server;
    const std::string transferId = "t-1";
};

TEST_F(UploadRoutesTest, SlicesAtTheirOffsetsAreAssembledOnCompletion)
{
    const std::string data = UploadPattern(2500);
    const Reply registered = PostUpload(server.port(), "/up", Registration("f1", data.size()));
    EXPECT_EQ(registered.Tag("file_code"), "0");
    EXPECT_EQ(registered.Tag("file_neednewupload"), "1");
    EXPECT_EQ(registered.Tag("file_skip"), "0");
    EXPECT_EQ(registered.Tag("file_origfilename"), "a.bin");
    EXPECT_EQ(registered.Tag("file_resumeinfo"), "");

    // Out of order, the middle slice with its CRC-32 (unsigned decimal).
    const std::string middle = data.substr(1000, 1000);
    const Fields withDigest = With(Slice("f1", data.size(), 1000, 1999, 1000, 2), "_crc32",
                                   Digest(CStreamDigest::Kind::CRC32, middle));
    EXPECT_EQ(PostUpload(server.port(), "/up", withDigest, &middle).Tag("file_code"), "0");
    for (std::uint64_t start : {2000u, 0u}) {
        const std::string piece = data.substr(start, 1000);
        const Reply reply = PostUpload(
            server.port(), "/up",
            Slice("f1", data.size(), start, start + piece.size() - 1, start, start / 1000 + 1), &piece);
        EXPECT_EQ(reply.Tag("file_code"), "0");
        EXPECT_FALSE(reply.Tag("file_etag").empty());
    }
    EXPECT_EQ(PostUpload(server.port(), "/up", Completion("f1", data.size())).Tag("file_code"), "0");
    EXPECT_TRUE(tolv::test::ReadWholeFile(server.UploadOutput(transferId, "f1")) == data);

    // A completed file registers as one to skip, and a repeated completion
    // then is no second one.
    EXPECT_EQ(PostUpload(server.port(), "/up", Registration("f1", data.size())).Tag("file_skip"), "1");
    EXPECT_EQ(PostUpload(server.port(), "/up", Completion("f1", data.size())).Tag("file_code"), "0");
    EXPECT_TRUE(Rules().empty());

    std::vector<std::string> verbs;
    for (const UploadEvent& event : server.UploadEvents())
        verbs.push_back(event.verb);
    EXPECT_EQ(verbs, (std::vector<std::string>{"getFileInfo", "attachFile", "attachFile", "attachFile",
                                               "attachFileCompleted", "getFileInfo", "attachFileCompleted"}));
    const UploadEvent completed = server.UploadEvents()[4];
    EXPECT_EQ(completed.Value("code"), "0");
    EXPECT_EQ(completed.Value("sha256").size(), 64u);
}

TEST_F(UploadRoutesTest, BrokenOrderRulesAreRecorded)
{
    const std::string piece = UploadPattern(10);
    // Data before registration.
    PostUpload(server.port(), "/up", Slice("early", 20, 0, 9, 0, 1), &piece);
    // Completion before every byte: code 2, and the server forgets the file's bytes.
    PostUpload(server.port(), "/up", Registration("f2", 20));
    PostUpload(server.port(), "/up", Slice("f2", 20, 0, 9, 0, 1), &piece);
    EXPECT_EQ(PostUpload(server.port(), "/up", Completion("f2", 20)).Tag("file_code"), "2");
    EXPECT_EQ(PostUpload(server.port(), "/up", Registration("f2", 20)).Tag("file_neednewupload"), "1");
    // The end of the transfer while a file is not complete, then more.
    PostUpload(
        server.port(), "/up",
        {{"_action", "uploadCompleted"}, {"_transferId", transferId}, {"_transferStatus", "complete"}});
    PostUpload(server.port(), "/up", Registration("f3", 5));
    EXPECT_EQ(Rules(), (std::vector<std::string>{"attachFile before getFileInfo",
                                                 "attachFileCompleted before every byte",
                                                 "uploadCompleted complete before this file completed",
                                                 "uploadCompleted complete before this file completed",
                                                 "getFileInfo after uploadCompleted"}));

    // A new run (getServerInfo) may go on; a completed file completed again
    // without a skip is a second completion.
    PostUpload(server.port(), "/up", {{"_action", "getServerInfo"}, {"_transferId", transferId}});
    const std::string five = UploadPattern(5);
    PostUpload(server.port(), "/up", Slice("f3", 5, 0, 4, 0, 1), &five);
    PostUpload(server.port(), "/up", Completion("f3", 5));
    PostUpload(server.port(), "/up", Completion("f3", 5));
    EXPECT_EQ(Rules().back(), "a second completion of a completed file");
    EXPECT_EQ(Rules().size(), 6u);

    // A file registered in an earlier run that broke off (registered again
    // under another id since) does not hold up the end of a later run.
    PostUpload(server.port(), "/up", Registration("orphan", 5));
    PostUpload(server.port(), "/up", {{"_action", "getServerInfo"}, {"_transferId", transferId}});
    PostUpload(
        server.port(), "/up",
        {{"_action", "uploadCompleted"}, {"_transferId", transferId}, {"_transferStatus", "complete"}});
    EXPECT_EQ(Rules().size(), 6u);
}

TEST_F(UploadRoutesTest, ResumeInformationDescribesWhatIsHeldInBothForms)
{
    const std::string data = UploadPattern(300);
    PostUpload(server.port(), "/up", Registration("f4", 300));
    SendSlices("/up", "f4", data.substr(0, 100), 100);
    // The second slice breaks off after 30 bytes: the server keeps them.
    const std::string second = data.substr(100, 100);
    const Reply broken =
        PostUpload(server.port(), "/up?attachFile.dropAfter=30", Slice("f4", 300, 100, 199, 100, 2), &second);
    EXPECT_EQ(broken.status, 0);

    const Reply record = PostUpload(server.port(), "/up", Registration("f4", 300));
    EXPECT_EQ(record.Tag("file_neednewupload"), "0");
    EXPECT_EQ(record.Tag("file_resumeinfo"),
              "{\"transferId\":\"t-1\",\"fileName\":\"a.bin\",\"fileSize\":300,\"fileSliceList\":["
              "{\"transferStartOffset\":0,\"transferEndOffset\":99,\"totalTransferBytes\":100,"
              "\"transferCompleted\":true},"
              "{\"transferStartOffset\":100,\"transferEndOffset\":199,\"totalTransferBytes\":30,"
              "\"transferCompleted\":false}]}");
    const Reply parts = PostUpload(server.port(), "/up?getFileInfo.resume=parts", Registration("f4", 300));
    EXPECT_EQ(parts.Tag("file_resumeinfo").substr(0, 15), "[{\"partNum\":1,\"");
    EXPECT_NE(parts.Tag("file_resumeinfo").find("{\"partNum\":2,\"eTag\":\"\",\"size\":30}"),
              std::string::npos);
    EXPECT_EQ(PostUpload(server.port(), "/up?getFileInfo.resume=none", Registration("f4", 300))
                  .Tag("file_resumeinfo"),
              "");

    // The rest of the broken slice joins the 30 bytes held; then the last one.
    const std::string rest = data.substr(130, 70);
    EXPECT_EQ(PostUpload(server.port(), "/up", Slice("f4", 300, 100, 199, 130, 2), &rest).Tag("file_code"),
              "0");
    const std::string last = data.substr(200);
    EXPECT_EQ(PostUpload(server.port(), "/up", Slice("f4", 300, 200, 299, 200, 3), &last).Tag("file_code"),
              "0");
    EXPECT_EQ(PostUpload(server.port(), "/up", Completion("f4", 300)).Tag("file_code"), "0");
    EXPECT_TRUE(tolv::test::ReadWholeFile(server.UploadOutput(transferId, "f4")) == data);
    EXPECT_TRUE(Rules().empty());

    // Another file under the same ids starts over.
    EXPECT_EQ(PostUpload(server.port(), "/up", Registration("f4", 301)).Tag("file_neednewupload"), "1");
}

TEST_F(UploadRoutesTest, EncryptedCompletionAsksForTheKeyThenDecryptsTheStream)
{
    const std::string plain = UploadPattern(1000);
    const std::string key(32, 'k');
    const std::string iv(16, 'v');
    tolv::test::WriteWholeFile(server.root().file("plain"), plain);
    ASSERT_EQ(tolv::test::RunOpenSsl(
                  "enc -aes-256-cbc -in " + tolv::test::Quote(server.root().file("plain")) + " -out " +
                  tolv::test::Quote(server.root().file("cipher")) + " -K " +
                  tolv::test::ToHex(reinterpret_cast<const unsigned char*>(key.data()), 32) + " -iv " +
                  tolv::test::ToHex(reinterpret_cast<const unsigned char*>(iv.data()), 16)),
              0);
    const std::string cipher = tolv::test::ReadWholeFile(server.root().file("cipher"));
    ASSERT_EQ(cipher.size(), 1008u);

    PostUpload(server.port(), "/up", Registration("f5", 1000, true));
    for (std::size_t start = 0, index = 1; start < cipher.size(); start += 512, ++index) {
        const std::string piece = cipher.substr(start, 512);
        const Fields slice =
            With(With(Slice("f5", 1000, start, start + piece.size() - 1, start, static_cast<int>(index)),
                      "_encrypt", "1"),
                 "_encryptFileSize", "1008");
        EXPECT_EQ(PostUpload(server.port(), "/up", slice, &piece).Tag("file_code"), "0");
    }
    const Fields completion = With(With(Completion("f5", 1000), "_encrypt", "1"), "_encryptFileSize", "1008");
    const Reply asked = PostUpload(server.port(), "/up", completion);
    ASSERT_EQ(asked.Tag("file_code"), "11");
    ASSERT_FALSE(asked.Tag("encrypt_key").empty());

    CEncryption encryption;
    const auto serverKey = encryption.RSAPublicKeyFromString(asked.Tag("encrypt_key"));
    EXPECT_TRUE(encryption.ValidateRSAPublicKey(serverKey));
    const auto sealed = [&](const std::string& bytes) {
        return encryption.StringEncryptBase64(encryption.RSAByteKeyEncrypt(
            reinterpret_cast<const unsigned char*>(bytes.data()), serverKey, false));
    };
    const std::string sealedIv = encryption.StringEncryptBase64(
        encryption.RSAByteIvEncrypt(reinterpret_cast<const unsigned char*>(iv.data()), serverKey, false));
    const Fields wrongKey = With(With(completion, "_k", sealed(std::string(32, 'x'))), "_i", sealedIv);
    // A key that does not open the stream: code 4, and the bytes are dropped.
    EXPECT_EQ(PostUpload(server.port(), "/up", wrongKey).Tag("file_code"), "4");
    EXPECT_EQ(PostUpload(server.port(), "/up", completion).Tag("file_code"), "2");

    PostUpload(server.port(), "/up", Registration("f5", 1000, true));
    const Fields whole =
        With(With(Slice("f5", 1000, 0, 1007, 0, 1), "_encrypt", "1"), "_encryptFileSize", "1008");
    EXPECT_EQ(PostUpload(server.port(), "/up", whole, &cipher).Tag("file_code"), "0");
    const Fields right = With(With(completion, "_k", sealed(key)), "_i", sealedIv);
    EXPECT_EQ(PostUpload(server.port(), "/up", right).Tag("file_code"), "0");
    EXPECT_TRUE(tolv::test::ReadWholeFile(server.UploadOutput(transferId, "f5")) == plain);
}

TEST_F(UploadRoutesTest, ResumeInformationOfAnEncryptedFileCountsItsOwnBytes)
{
    // 1000 bytes in slices of 512: the second slice's cipher text is 496
    // bytes (its 488 plain bytes and the padding).
    PostUpload(server.port(), "/up", Registration("e1", 1000, true));
    const std::string cipher = UploadPattern(1008);
    const auto slice = [&](std::uint64_t start, std::uint64_t end, int index) {
        return With(With(Slice("e1", 1000, start, end, start, index), "_encrypt", "1"), "_encryptFileSize",
                    "1008");
    };
    const std::string first = cipher.substr(0, 512);
    EXPECT_EQ(PostUpload(server.port(), "/up", slice(0, 511, 1), &first).Tag("file_code"), "0");
    // The last slice breaks off after 490 of its 496 bytes: more than its
    // plain part, yet not whole.
    const std::string last = cipher.substr(512);
    PostUpload(server.port(), "/up?attachFile.dropAfter=490", slice(512, 1007, 2), &last);
    const std::string expected =
        "{\"transferId\":\"t-1\",\"fileName\":\"a.bin\",\"fileSize\":1000,\"fileSliceList\":["
        "{\"transferStartOffset\":0,\"transferEndOffset\":511,\"totalTransferBytes\":512,"
        "\"transferCompleted\":true},"
        "{\"transferStartOffset\":512,\"transferEndOffset\":999,\"totalTransferBytes\":487,"
        "\"transferCompleted\":false}]}";
    EXPECT_EQ(PostUpload(server.port(), "/up", Registration("e1", 1000, true)).Tag("file_resumeinfo"),
              expected);
    // Whole, the last slice counts its 488 plain bytes.
    EXPECT_EQ(PostUpload(server.port(), "/up", slice(512, 1007, 2), &last).Tag("file_code"), "0");
    const std::string parts =
        PostUpload(server.port(), "/up?getFileInfo.resume=parts", Registration("e1", 1000, true))
            .Tag("file_resumeinfo");
    EXPECT_NE(parts.find("{\"partNum\":2,\"eTag\":\"etag-2-2\",\"size\":488}"), std::string::npos) << parts;
}

TEST_F(UploadRoutesTest, PresignedPartsArePutOnTheSecondPortAndListedAtCompletion)
{
    const std::string data = UploadPattern(200);
    const Reply registered = PostUpload(server.port(), "/up?getFileInfo.uploadId=1", Registration("f6", 200));
    const std::string uploadId = registered.Tag("file_uploadid");
    ASSERT_FALSE(uploadId.empty());

    std::string partETags = "[";
    for (int index = 1; index <= 2; ++index) {
        const std::uint64_t start = (index - 1) * 100;
        const Fields ask =
            With(With(Slice("f6", 200, start, start + 99, start, index), "_uploadId", uploadId),
                 "_presigngedUrl", "1");
        const Reply presigned = PostUpload(server.port(), "/up", ask);
        ASSERT_EQ(presigned.Tag("file_code"), "0");
        const auto [port, target] = PortAndTarget(presigned.Tag("file_presignedurl"));
        EXPECT_EQ(port, server.port2());
        EXPECT_FALSE(presigned.Tag("file_blockid").empty());
        // A signature of another URL is refused.
        EXPECT_EQ(tolv::test::RawPut(port, target.substr(0, target.find('=') + 1) + "forged",
                                     data.substr(start, 100))
                      .status,
                  403);
        const Reply put = tolv::test::RawPut(port, target, data.substr(start, 100));
        EXPECT_EQ(put.status, 200);
        const std::string::size_type etagAt = put.head.find("ETag: \"");
        ASSERT_NE(etagAt, std::string::npos);
        const std::string etag = put.head.substr(etagAt + 7, put.head.find('"', etagAt + 7) - etagAt - 7);
        partETags += (index > 1 ? "," : "") + std::string("{\"index\":") + std::to_string(index) +
                     ",\"eTag\":\"" + etag + "\"}";
        Fields done = {{"_action", "attachFileSliceCompleted"},
                       {"_transferId", transferId},
                       {"_fileId", "f6"},
                       {"_start_offset", std::to_string(start)},
                       {"_end_offset", std::to_string(start + 99)}};
        EXPECT_EQ(PostUpload(server.port(), "/up", done).Tag("file_code"), "0");
    }
    partETags += "]";
    const Fields completion = With(Completion("f6", 200), "_uploadId", uploadId);
    EXPECT_EQ(
        PostUpload(server.port(), "/up", With(completion, "_partETags", "[{\"index\":1,\"eTag\":\"stale\"}]"))
            .Tag("file_code"),
        "2");
    EXPECT_EQ(Rules(), (std::vector<std::string>{"_partETags differ from the parts' ETags"}));
}

TEST_F(UploadRoutesTest, TwoPartsUnderOnePartNumberFailTheCompletion)
{
    // Each part's list entry matches its number, yet one of the two parts
    // cannot be named: the list would pass an equality test on numbers alone.
    const std::string data = UploadPattern(200);
    const std::string uploadId =
        PostUpload(server.port(), "/up?getFileInfo.uploadId=1", Registration("f9", 200)).Tag("file_uploadid");
    std::string lastETag;
    for (const std::uint64_t start : {0, 100}) {
        const std::string part = data.substr(start, 100);
        const Reply sent =
            PostUpload(server.port(), "/up",
                       With(Slice("f9", 200, start, start + 99, start, 1), "_uploadId", uploadId), &part);
        ASSERT_EQ(sent.Tag("file_code"), "0");
        lastETag = sent.Tag("file_etag");
    }
    const Fields completion = With(With(Completion("f9", 200), "_uploadId", uploadId), "_partETags",
                                   "[{\"index\":1,\"eTag\":\"" + lastETag + "\"}]");
    EXPECT_EQ(PostUpload(server.port(), "/up", completion).Tag("file_code"), "2");
    EXPECT_EQ(Rules(), (std::vector<std::string>{"two parts under one part number"}));
}

TEST_F(UploadRoutesTest, PresignedCompletionWithTheGivenETagsAssemblesTheFile)
{
    const std::string data = UploadPattern(100);
    const std::string uploadId =
        PostUpload(server.port(), "/up?getFileInfo.uploadId=1", Registration("f7", 100)).Tag("file_uploadid");
    const Fields ask =
        With(With(Slice("f7", 100, 0, 99, 0, 1), "_uploadId", uploadId), "_presigngedUrl", "1");
    // Without an ETag header the part keeps its block id.
    const Reply presigned = PostUpload(server.port(), "/up?put.etag=none", ask);
    const auto [port, target] = PortAndTarget(presigned.Tag("file_presignedurl"));
    const Reply put = tolv::test::RawPut(port, target, data);
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.head.find("ETag"), std::string::npos);
    const Fields completion = With(With(Completion("f7", 100), "_uploadId", uploadId), "_partETags",
                                   "[{\"index\":1,\"eTag\":\"" + presigned.Tag("file_blockid") + "\"}]");
    EXPECT_EQ(PostUpload(server.port(), "/up", completion).Tag("file_code"), "0");
    EXPECT_TRUE(tolv::test::ReadWholeFile(server.UploadOutput(transferId, "f7")) == data);
    EXPECT_TRUE(Rules().empty());
}

TEST_F(UploadRoutesTest, AttachedFilesAndSliceDigestsAreChecked)
{
    const std::string data = UploadPattern(64);
    const std::string md5 = Digest(CStreamDigest::Kind::MD5, data);
    struct Case {
        const char* name;
        std::string md5;
        std::string data;
        const char* code;
    } cases[] = {
        {"right digest", md5, data, "0"},
        {"wrong digest", std::string(32, '0'), data, "3"},
        {"short data", "", data.substr(1), "2"},
    };
    int file = 0;
    for (const Case& c : cases) {
        const std::string fileId = "a" + std::to_string(++file);
        const Fields attach =
            With(With(With(Registration(fileId, 64), "_isAttachFile", "1"), "_crc32", ""), "_md5", c.md5);
        EXPECT_EQ(PostUpload(server.port(), "/up", attach, &c.data).Tag("file_code"), c.code) << c.name;
    }
    EXPECT_EQ(PostUpload(server.port(), "/up", Completion("a1", 64)).Tag("file_code"), "0");
    EXPECT_TRUE(tolv::test::ReadWholeFile(server.UploadOutput(transferId, "a1")) == data);
    EXPECT_EQ(Rules(), (std::vector<std::string>{"attached data of another length"}));

    // A slice whose SHA-1 does not fit is not held.
    PostUpload(server.port(), "/up", Registration("s1", 64));
    const Fields slice = With(Slice("s1", 64, 0, 63, 0, 1), "_sha1", std::string(40, 'f'));
    EXPECT_EQ(PostUpload(server.port(), "/up", slice, &data).Tag("file_code"), "3");
    EXPECT_EQ(PostUpload(server.port(), "/up", Completion("s1", 64)).Tag("file_code"), "2");
}

TEST_F(UploadRoutesTest, ScriptsPickRequestsOfAVerbByNumber)
{
    PostUpload(server.port(), "/up", Registration("f8", 10));
    const std::string piece = UploadPattern(10);
    const std::string query = "/up?attachFile.at=2,4-5&attachFile.status=503&attachFile.body=busy";
    std::vector<int> statuses;
    for (int i = 0; i < 6; ++i)
        statuses.push_back(PostUpload(server.port(), query, Slice("f8", 10, 0, 9, 0, 1), &piece).status);
    EXPECT_EQ(statuses, (std::vector<int>{200, 503, 200, 503, 503, 200}));

    // Codes and tags of the script; custom tags; a verify key right and wrong.
    const Reply custom =
        PostUpload(server.port(), "/up?getFileInfo.code=1500&getFileInfo.cancel=true&getFileInfo.tag.x=1",
                   Registration("f9", 1));
    EXPECT_EQ(custom.body, "<file_code>1500</file_code><file_cancel>true</file_cancel><x>1</x>");
    const Fields verify = {{"_action", "getVerifyKey"}, {"_transferId", transferId}, {"_verifyKey", "K1"}};
    EXPECT_EQ(PostUpload(server.port(), "/up?verifyKey=K1", verify).Tag("file_code"), "0");
    EXPECT_EQ(PostUpload(server.port(), "/up?verifyKey=K2", verify).Tag("file_code"), "1");
    const Reply redirect =
        PostUpload(server.port(), "/up?getFileInfo.redirectPort=second", Registration("f9", 1));
    EXPECT_EQ(redirect.Tag("redirect_port"), std::to_string(server.port2()));
}

TEST_F(UploadRoutesTest, WhatTheServerHoldsOutlivesTheServer)
{
    tolv::test::TempDir state;
    const std::string data = UploadPattern(40);
    std::string firstEvents;
    for (int run = 0; run < 2; ++run) {
        tolv::test::ChildProcess process(tolv::test::TestServerProgram(),
                                         {"--port", "0", "--state", state.path()});
        std::string line;
        ASSERT_TRUE(process.ReadLine(line));
        const int port = std::stoi(line.substr(5));
        const Reply registered = PostUpload(port, "/up", Registration("f10", 40));
        if (run == 0) {
            EXPECT_EQ(registered.Tag("file_neednewupload"), "1");
            const std::string half = data.substr(0, 20);
            EXPECT_EQ(PostUpload(port, "/up", Slice("f10", 40, 0, 19, 0, 1), &half).Tag("file_code"), "0");
        } else {
            EXPECT_EQ(registered.Tag("file_neednewupload"), "0");
            EXPECT_NE(registered.Tag("file_resumeinfo").find("\"totalTransferBytes\":20"), std::string::npos);
            const std::string rest = data.substr(20);
            EXPECT_EQ(PostUpload(port, "/up", Slice("f10", 40, 20, 39, 20, 2), &rest).Tag("file_code"), "0");
            EXPECT_EQ(PostUpload(port, "/up", Completion("f10", 40)).Tag("file_code"), "0");
        }
    }
    EXPECT_TRUE(tolv::test::ReadWholeFile(tolv::testserver::OutputPath(state.path(), transferId, "f10")) ==
                data);
}

} // namespace
