// The test server itself, spoken to over a plain socket: what it serves and
// what it records. The HTTP client's suites cover HTTPS, forms and the
// scripted failures from the client side.
#include "tests/support/TransferTestServer.h"

using tolv::test::LoopbackExchange;
using tolv::test::RecordedRequest;
using tolv::test::TransferTestServer;

namespace {

std::string GetText(int port, const std::string& target, const std::string& extraHeaders = std::string())
{
    return LoopbackExchange(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                      extraHeaders + "\r\n");
}

std::string BodyOf(const std::string& reply)
{
    std::string::size_type end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

} // namespace

TEST(TransferTestServer, ServesFilesWithRangesAndStreamQueries)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    tolv::test::WriteWholeFile(server.root().file("f.bin"), "0123456789");

    EXPECT_EQ(BodyOf(GetText(server.port(), "/f.bin")), "0123456789");
    std::string ranged = GetText(server.port(), "/f.bin", "Range: bytes=2-4\r\n");
    EXPECT_EQ(ranged.rfind("HTTP/1.1 206", 0), 0u) << ranged;
    EXPECT_NE(ranged.find("Content-Range: bytes 2-4/10"), std::string::npos);
    EXPECT_EQ(BodyOf(ranged), "234");
    // An end past the file is cut to the file.
    EXPECT_EQ(BodyOf(GetText(server.port(), "/f.bin", "Range: bytes=7-10\r\n")), "789");
    EXPECT_EQ(BodyOf(GetText(server.port(), "/f.bin?_StartOffset=1&_EndOffset=3&fileSize=10")), "123");
    EXPECT_EQ(BodyOf(GetText(server.port(), "/none?_StartOffset=0&_EndOffset=3&_IsDisableIO=true")),
              std::string(4, '\0'));
    EXPECT_EQ(GetText(server.port(), "/missing").rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(GetText(server.port(), "/../etc/passwd").rfind("HTTP/1.1 404", 0), 0u);
}

TEST(TransferTestServer, RecordsHeadersAndFormPartsInOrder)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\ngetFileInfo\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"a b\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n\r\n--X\r\n--XyZ--\r\n";
    std::string reply = LoopbackExchange(server.port(), "POST /v2?getFileInfo.code=7 HTTP/1.1\r\nHost: x\r\n"
                                                        "Connection: close\r\nX-Probe: one\r\n"
                                                        "Content-Type: multipart/form-data; boundary=XyZ\r\n"
                                                        "Content-Length: " +
                                                            std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(BodyOf(reply), "<file_code>7</file_code>");

    std::vector<RecordedRequest> records = server.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    const RecordedRequest& request = records[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v2?getFileInfo.code=7");
    EXPECT_EQ(request.peer, "127.0.0.1");
    EXPECT_EQ(request.Header("x-probe"), "one");
    EXPECT_TRUE(request.bodyComplete);
    EXPECT_EQ(request.bodySize, body.size());
    EXPECT_EQ(request.PartNames(), (std::vector<std::string>{"_action", "_file"}));
    EXPECT_EQ(request.Part("_action")->value, "getFileInfo");
    // A value that holds a line end and a part of the delimiter stays whole.
    EXPECT_EQ(request.Part("_file")->value, "\r\n--X");
    EXPECT_EQ(request.Part("_file")->size, 5u);
    EXPECT_EQ(request.Part("_file")->filename, "a b");
}

TEST(TransferTestServer, AClientThatWaitsForLeaveGetsItAtOnce)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    const std::string reply = LoopbackExchange(
        server.port(), "PUT /v2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n"
                       "Content-Length: 4\r\n\r\nbody");
    EXPECT_EQ(reply.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200", 0), 0u) << reply;
}
