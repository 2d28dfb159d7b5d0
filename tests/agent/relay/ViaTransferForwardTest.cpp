// "/viatransfer" on the agent's local server in forwarding mode: the steps
// go on to the test transfer server (or a recording stand-in) on another
// machine, since a relay never reaches this one; slices stream through the
// agent both ways, and the local addresses are seeded with this machine's
// three addresses on the link to it.
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/network/MultiAdapterManager.h"
#include "engine/upload/UploadManagerThread.h"

#include "tests/agent/relay/RelayTestSupport.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingTool.h"
#include "tests/support/OtherHost.h"
#include "tests/support/SlotJobOwner.h"
#include "tests/support/TransferTestServer.h"

#include <gtest/gtest.h>

#include <limits>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace tolv::test {
namespace {

std::string ForwardPattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string QueryEscape(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/' || c == ':')
            out += static_cast<char>(c);
        else
            out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

class ViaTransferForwardTest : public LocalServerTest {
protected:
    void SetUp() override
    {
        LocalServerTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the other machine is a network namespace";
        if (!host.ready())
            TOLV_MISSING_TOOL(host.failure());
        CMultiAdapterManager::InstallInstance({Link(0), Link(1), Link(2)});
        ASSERT_TRUE(server.started());
    }
    void TearDown() override
    {
        CMultiAdapterManager::FreeInstance();
        LocalServerTest::TearDown();
    }

    std::string Post(const FormFields& fields, const std::string* file = nullptr)
    {
        return RawExchange(httpPort, MultipartPost("/viatransfer", fields, "", file));
    }
    FormFields FileFields(const std::string& action, const std::string& destination, const std::string& size)
    {
        return {{"_action", action},         {"_destination", destination}, {"_transferId", "F1"},
                {"_orig_filename", "f.bin"}, {"_new_filename", "f.bin"},    {"_filesize", size},
                {"_clientpath", "/c/f.bin"}, {"_serverpath", "/s/f.bin"},   {"_product", "relaytest"}};
    }
    FormFields SliceFields(const std::string& destination, const std::string& size, std::uint64_t start,
                           std::uint64_t end)
    {
        FormFields fields = FileFields("attachFile", destination, size);
        fields.insert(fields.end(), {{"_start_offset", std::to_string(start)},
                                     {"_end_offset", std::to_string(end)},
                                     {"_orig_start_offset", std::to_string(start)},
                                     {"_slice_transfer", "1"}});
        return fields;
    }

    // This machine's address on the link to the other machine.
    std::wstring Link(int index) const { return Utf8ToWide(host.LinkAddress(index)); }
    std::string DestinationUrl(const LocalTestServer& destination, const std::string& path) const
    {
        return "http://" + host.address() + ":" + std::to_string(destination.port()) + path;
    }

    OtherHost host;
    TransferTestServer server{host};
};

TEST_F(ViaTransferForwardTest, UploadArrivesIdenticalInSlowChunksAndAtFullSpeed)
{
    const std::string destination = server.NarrowUrl("/up/files");
    const std::string file = ForwardPattern(10 + 3 * 1024 * 1024 + 17, 1);
    ASSERT_NE(
        AnswerBody(Post({{"_action", "getServerInfo"}, {"_destination", destination}, {"_transferId", "F1"}}))
            .find("<file_code>"),
        std::string::npos);
    ASSERT_NE(AnswerBody(Post(FileFields("getFileInfo", destination, std::to_string(file.size()))))
                  .find("<file_code>0"),
              std::string::npos);

    // The first ten bytes in pieces of three, as a slow client sends them.
    {
        const std::string slice = file.substr(0, 10);
        const std::string body =
            MultipartBody(SliceFields(destination, std::to_string(file.size()), 0, 9), &slice);
        const std::size_t fileAt = body.rfind(slice);
        RawConnection client(httpPort);
        ASSERT_TRUE(client.Send(PostHead("/viatransfer", body.size()) + body.substr(0, fileAt)));
        for (std::size_t at = fileAt; at < body.size(); at += 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(client.Send(body.substr(at, 3)));
        }
        const std::string answer = client.ReadAnswer();
        EXPECT_NE(AnswerBody(answer).find("<file_code>0"), std::string::npos) << answer;
    }
    // The rest at once.
    const std::string rest = file.substr(10);
    EXPECT_NE(
        AnswerBody(Post(SliceFields(destination, std::to_string(file.size()), 10, file.size() - 1), &rest))
            .find("<file_code>0"),
        std::string::npos);
    EXPECT_NE(AnswerBody(Post(FileFields("attachFileCompleted", destination, std::to_string(file.size()))))
                  .find("<file_code>0"),
              std::string::npos);
    EXPECT_TRUE(ReadWholeFile(server.UploadOutput("F1", "")) == file);
    for (const UploadViolation& violation : server.UploadViolations())
        ADD_FAILURE() << violation.rule;

    // The slow slice reached the server as exactly its ten bytes.
    bool seen = false;
    for (const RecordedRequest& record : server.Records())
        for (const RecordedPart& part : record.parts)
            if (part.name == "_file" && part.size == 10)
                seen = true;
    EXPECT_TRUE(seen);
}

TEST_F(ViaTransferForwardTest, AnEngineUploadThroughTheAgentArrivesIdentical)
{
    TempDir work;
    const std::string content = ForwardPattern(3 * 65536 + 10, 5);
    WriteWholeFile(work.file("source.bin"), content);
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetTransferId("E1");
    settings->SetServerInfoUrl(server.Url("/up/files"));
    settings->SetUploadSliceSize(65536);
    settings->SetUploadSessionCount(2);
    settings->SetAutoSetting(false);
    settings->SetResumeInfoPath(Utf8ToWide(work.path()));
    auto list = std::make_shared<CFileInfoList>();
    auto file = std::make_shared<CUploadFileInfo>();
    file->SetUniqueId(CreateUUIDString());
    file->SetURL(server.Url("/up/files"));
    file->SetViaUrl(Utf8ToWide(HttpUrl("/viatransfer")));
    file->SetFilePath(Utf8ToWide(work.file("source.bin")));
    file->SetFileName(L"source.bin");
    file->SetFileSize(content.size());
    list->InsertFileInfo(file);
    list->IsFinishAdditionFile(true);
    CSlottedJob<CUploadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
    bool completed = false;
    job.SetTransferCompletedCallback([&] { completed = true; });
    ASSERT_TRUE(job.Run(false, false));
    job.join();
    EXPECT_TRUE(completed);
    // The relay does not pass the engine's file id on.
    EXPECT_TRUE(ReadWholeFile(server.UploadOutput("E1", "")) == content);
    bool relayed = false;
    for (const RecordedRequest& record : server.Records())
        relayed =
            relayed || (record.Decoded("_action") == "attachFile" && record.peer == host.LinkAddress(0));
    EXPECT_TRUE(relayed);
}

TEST_F(ViaTransferForwardTest, AnEngineDownloadThroughTheAgentArrivesIdentical)
{
    TempDir work;
    const std::string content = ForwardPattern(3 * 65536 + 10, 6);
    WriteWholeFile(server.root().file("dl.bin"), content);
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetTransferId("D1");
    settings->SetAutoSetting(false);
    settings->IsViaTransfer(true);
    settings->SetDownloadSessionCount(2);
    settings->SetDownloadSliceSize(65536);
    auto list = std::make_shared<CFileInfoList>();
    list->SetDownloadPath(Utf8ToWide(work.path()));
    auto file = std::make_shared<CDownloadFileInfo>();
    file->SetUniqueId(CreateUUIDString());
    // The destination names the storage object by a pre-signed URL.
    file->SetURL(server.Url("/presign/dl.bin?presign.origin=same"));
    file->SetViaUrl(Utf8ToWide(HttpUrl("/viatransfer")));
    file->SetFileName(L"dl.bin");
    file->SetNewFileName(L"dl.bin");
    file->SetFileSize(content.size());
    file->SetDownloadPath(Utf8ToWide(work.path()));
    list->InsertFileInfo(file);
    list->IsFinishAdditionFile(true);
    CSlottedJob<CDownloadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
    bool completed = false;
    job.SetTransferCompletedCallback([&] { completed = true; });
    job.SetTransferErrorConfirmCallback([&job](CTransferError&) {
        job.SetRetryTransfer(false);
        return true;
    });
    ASSERT_TRUE(job.Run(false, false));
    job.join();
    EXPECT_TRUE(completed);
    EXPECT_TRUE(ReadWholeFile(work.file("dl.bin")) == content);
    // The slices came by ranged requests of the relay to the storage object.
    std::size_t ranged = 0;
    for (const RecordedRequest& record : server.Records())
        for (const auto& header : record.headers)
            ranged += record.path == "/store/dl.bin" && header.first == "Range";
    EXPECT_EQ(ranged, 4u);
}

TEST_F(ViaTransferForwardTest, ForwardedFieldsFollowTheProtocol)
{
    LocalTestServer destination(
        [](const LocalTestServer::Request&) {
            return LocalTestServer::Reply{200, "<file_code>0</file_code>\n"};
        },
        host);
    const std::string url = DestinationUrl(destination, "/dest?x=1");
    const std::string slice = "0123456789";
    FormFields fields = SliceFields(url, "200", 100, 109);
    fields.insert(fields.end(), {{"_empty_folder", "true"},
                                 {"_md5", "abc"},
                                 {"_componentname", "c"},
                                 {"_encrypt", "1"},
                                 {"_encryptFileSize", "208"}});
    EXPECT_EQ(AnswerBody(Post(fields, &slice)), "<file_code>0</file_code>\n");

    FormFields completed = FileFields("attachFileCompleted", url, "200");
    completed.insert(
        completed.end(),
        {{"_viaUrls", "[\"a\",\"b\"]"}, {"_viaIndex", "2"}, {"_partETags", "p"}, {"_integrity_md5", "m"}});
    EXPECT_EQ(AnswerBody(Post(completed)), "<file_code>0</file_code>\n");
    FormFields badIndex = completed;
    badIndex.back() = {"_viaIndex", ""};
    EXPECT_NE(Post(badIndex).find(" 500 "), std::string::npos);
    EXPECT_NE(AnswerBody(Post({{"_action", "getFileInfo"},
                               {"_destination", url},
                               {"_compressed", "true"},
                               {"_encrypt", "1"},
                               {"_newname", ""}})),
              "");

    const std::vector<LocalTestServer::Request> requests = destination.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string& attach = requests[0].body;
    EXPECT_EQ(requests[0].path, "/dest?x=1");
    EXPECT_EQ(MultipartField(attach, "_file"), slice);
    EXPECT_EQ(MultipartField(attach, "_action"), "attachFile");
    EXPECT_EQ(MultipartField(attach, "_tolvane"), "MultiSessionUpload");
    EXPECT_EQ(MultipartField(attach, "_empty_folder"), "0");
    EXPECT_EQ(MultipartField(attach, "_encryptFileSize"), "208");
    EXPECT_NE(attach.find("name=\"_crc32\""), std::string::npos);
    EXPECT_NE(attach.find("name=\"_integrity_start_offset\""), std::string::npos);
    EXPECT_EQ(MultipartField(attach, "_md5"), "abc");
    for (const char* absent : {"_destination", "_componentname", "_presigngedUrl", "_uploadId"})
        EXPECT_EQ(attach.find(std::string("name=\"") + absent + "\""), std::string::npos) << absent;

    const std::string& complete = requests[1].body;
    EXPECT_EQ(MultipartField(complete, "_viaIndex"), "3");
    EXPECT_EQ(MultipartField(complete, "_check_integrity"), "0");
    EXPECT_EQ(MultipartField(complete, "_integrity_md5"), "");
    EXPECT_EQ(complete.find("name=\"_partETags\""), std::string::npos);
    EXPECT_EQ(complete.find("name=\"_destination\""), std::string::npos);

    const std::string& info = requests[2].body;
    EXPECT_EQ(MultipartField(info, "_compressed"), "0");
    EXPECT_EQ(MultipartField(info, "_encrypt"), "1");
    EXPECT_EQ(info.find("name=\"_newname\""), std::string::npos);
}

TEST_F(ViaTransferForwardTest, BodyBrokenOffLeavesNoThreadBehind)
{
    LocalTestServer destination(
        [](const LocalTestServer::Request&) {
            return LocalTestServer::Reply{200, "<file_code>0</file_code>\n"};
        },
        host);
    const std::string url = DestinationUrl(destination, "/dest");
    const std::string slice = ForwardPattern(1024 * 1024, 4);
    ASSERT_EQ(AnswerBody(Post(SliceFields(url, "2000000", 0, slice.size() - 1), &slice)),
              "<file_code>0</file_code>\n");
    const int before = ThreadCount();
    {
        const std::string body = MultipartBody(SliceFields(url, "2000000", 0, slice.size() - 1), &slice);
        RawConnection client(httpPort);
        ASSERT_TRUE(client.Send(PostHead("/viatransfer", body.size()) + body.substr(0, body.size() / 2)));
    }
    // Once its relay upload thread has begun the upload, the request ends
    // with it; the agent goes on.
    auto uploadsBegun = [&] {
        const std::string log = ErrorLog();
        std::size_t count = 0;
        for (std::size_t at = log.find("ViaAttachFile transferStartOffset"); at != std::string::npos;
             at = log.find("ViaAttachFile transferStartOffset", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(WaitUntil([&] { return uploadsBegun() == 2; }));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }));
    EXPECT_EQ(AnswerBody(Post(SliceFields(url, "2000000", 0, slice.size() - 1), &slice)),
              "<file_code>0</file_code>\n");
}

TEST_F(ViaTransferForwardTest, PresignedUploadGoesByPutFromTheChosenAddress)
{
    const std::string endpoint = server.NarrowUrl("/body/1");
    const std::string destination = server.NarrowUrl(
        "/up/files?attachFile.presigned=1&getFileInfo.tag.file_endpoint=" + QueryEscape(endpoint) +
        "&attachFile.tag.file_endpoint=" + QueryEscape(endpoint));
    const std::string file = ForwardPattern(70000, 2);
    ASSERT_NE(AnswerBody(Post(FileFields("getFileInfo", destination, std::to_string(file.size()))))
                  .find("<file_code>0"),
              std::string::npos);
    // The probe found every address; one is kept busy, so the PUT goes
    // from the next.
    std::shared_ptr<CMultiAdapterManager> adapters = CMultiAdapterManager::Instance();
    ASSERT_EQ(adapters->GetOptimumIpAddress(Utf8ToWide(endpoint)), Link(0));

    FormFields fields = SliceFields(destination, std::to_string(file.size()), 0, file.size() - 1);
    fields.emplace_back("_presigngedUrl", "1");
    const std::string answer = AnswerBody(Post(fields, &file));
    EXPECT_NE(answer.find("<file_etag>"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("\"</file_etag>"), std::string::npos) << answer;
    EXPECT_NE(AnswerBody(Post(FileFields("attachFileCompleted", destination, std::to_string(file.size()))))
                  .find("<file_code>0"),
              std::string::npos);
    EXPECT_TRUE(ReadWholeFile(server.UploadOutput("F1", "")) == file);
    bool put = false;
    for (const RecordedRequest& record : server.Records()) {
        if (record.method != "PUT")
            continue;
        put = true;
        EXPECT_EQ(record.peer, host.LinkAddress(1));
        EXPECT_EQ(record.bodySize, file.size());
    }
    EXPECT_TRUE(put);
    // A refused PUT: its reply body is the client's answer.
    FormFields refused = SliceFields(destination + "&put.status=403&put.body=denied",
                                     std::to_string(file.size()), 0, file.size() - 1);
    refused.emplace_back("_presigngedUrl", "1");
    refused[2].second = "F2";
    ASSERT_NE(AnswerBody(Post({{"_action", "getFileInfo"},
                               {"_destination", destination},
                               {"_transferId", "F2"},
                               {"_orig_filename", "f.bin"},
                               {"_filesize", std::to_string(file.size())}}))
                  .find("<file_code>0"),
              std::string::npos);
    EXPECT_EQ(AnswerBody(Post(refused, &file)), "denied");
    // The PUTs' address is idle again.
    adapters->DecTransferringCount(Link(0));
    EXPECT_EQ(adapters->GetOptimumIpAddress(Utf8ToWide(endpoint)), Link(0));
    EXPECT_EQ(adapters->GetOptimumIpAddress(Utf8ToWide(endpoint)), Link(1));
}

TEST_F(ViaTransferForwardTest, RangedDownloadStreamsOnlyTheRequestedRange)
{
    const std::string content = ForwardPattern(200000, 3);
    WriteWholeFile(server.root().file("dl.bin"), content);
    // downloadFileInfo: the endpoint the destination names is probed.
    const std::string endpoint = server.NarrowUrl("/body/1");
    EXPECT_NE(Post({{"_action", "downloadFileInfo"},
                    {"_destination", server.NarrowUrl("/status/200?body=" + QueryEscape(endpoint))}})
                  .find("200 OK"),
              std::string::npos);
    EXPECT_NE(CMultiAdapterManager::Instance()->GetOptimumIpAddress(Utf8ToWide(endpoint)), L"");
    // The same named in JSON; JSON without "endpoint" probes nothing.
    const std::string jsonEndpoint = server.NarrowUrl("/body/2");
    const std::string missing = server.NarrowUrl("/body/3");
    for (const std::string& body :
         {R"({"endpoint":")" + jsonEndpoint + R"("})", R"({"other":")" + missing + R"("})"})
        EXPECT_NE(Post({{"_action", "downloadFileInfo"},
                        {"_destination", server.NarrowUrl("/status/200?body=" + QueryEscape(body))}})
                      .find("200 OK"),
                  std::string::npos);
    EXPECT_NE(CMultiAdapterManager::Instance()->GetOptimumIpAddress(Utf8ToWide(jsonEndpoint)), L"");
    EXPECT_EQ(CMultiAdapterManager::Instance()->GetOptimumIpAddress(Utf8ToWide(missing)), L"");

    const struct {
        const char* name;
        std::string target; // what the pre-signed URL names
        std::uint64_t start, end;
        bool streamed;
        std::size_t bodyBytes;
        std::uint64_t announced = end - start + 1;
    } cases[] = {
        {"206 from the offset", "/dl.bin", 1000, 1099, true, 100},
        // A file whose final size is not known yet is asked to the largest
        // offset a range can name: the answer announces what the file holds.
        {"206 of the rest when asked past the end", "/dl.bin", 1000,
         static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), true, content.size() - 1000,
         content.size() - 1000},
        {"206 past a longer body", "/dl.bin?slice.extra=50", 1000, 1099, true, 100},
        {"200 of the whole when asked the whole", "/dl.bin?slice.ignoreRange=1", 0, content.size() - 1, true,
         content.size()},
        {"200 of the whole for a part", "/dl.bin?slice.ignoreRange=1", 1000, 1099, false, 0},
        {"403", "/dl.bin?slice.status=403", 0, 99, false, 0},
        {"empty 2xx", "/status/204", 0, 99, false, 0},
        {"ends short", "/dl.bin?slice.short=40", 1000, 1099, true, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string presign =
            server.NarrowUrl("/presign/dl.bin?presign.url=" + QueryEscape(server.NarrowUrl(c.target)));
        RawConnection client(httpPort);
        ASSERT_TRUE(client.Send(MultipartPost("/viatransfer", {{"_action", "getFileSlice"},
                                                               {"_destination", presign},
                                                               {"_startOffset", std::to_string(c.start)},
                                                               {"_endOffset", std::to_string(c.end)}})));
        const std::string answer = client.ReadAnswer();
        if (!c.streamed) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 500 ", 0), 0u) << answer.substr(0, 200);
            continue;
        }
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n", 0), 0u);
        EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(c.announced) + "\r\n"),
                  std::string::npos);
        const std::string body = AnswerBody(answer);
        EXPECT_EQ(body.size(), c.bodyBytes);
        EXPECT_TRUE(body == content.substr(c.start, c.bodyBytes));
        if (c.bodyBytes < c.announced) {
            EXPECT_TRUE(client.ClosedByPeer());
        }
    }
    // The Range header carries the offsets as the client wrote them.
    bool ranged = false;
    for (const RecordedRequest& record : server.Records())
        for (const auto& header : record.headers)
            ranged = ranged || (header.first == "Range" && header.second == "bytes=1000-1099");
    EXPECT_TRUE(ranged);
}

} // namespace
} // namespace tolv::test
