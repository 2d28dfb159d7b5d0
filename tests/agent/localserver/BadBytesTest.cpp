// Names, paths and fields that are not clean text, sent to the agent
// program: bytes that are no UTF-8, NULs and JSON escapes of lone UTF-16
// surrogates, as a page sends them over its WebSocket (in a binary message,
// which is not checked for UTF-8 on the way) and to "/webpage", and as
// another agent sends them to "/upload".
// Each is refused with its request's failure answer, never cut or repaired
// into another name that is then used. One row per way in.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/FormRequests.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsWebsocketClient.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

// 0xFF and 0xFE occur in no well-formed UTF-8 sequence, so any text these are spliced into stops
// being UTF-8, whatever stands around them.
const std::string kBadBytes = "\xff\xfe";
// The length is given because the constructor that takes only a pointer stops at the first NUL: it
// would make an empty string, and the rows using it would send clean text.
const std::string kNul("\0", 1);

// The names below a folder, recursively.
std::set<std::string> NamesBelow(const std::string& folder)
{
    // Names are kept relative to the folder, and folders count as well as files, so a stray
    // subfolder shows up too.
    std::set<std::string> names;
    boost::system::error_code error;
    // With the error_code overloads a failure does not throw: the loop ends and the names gathered
    // so far are returned. The default-constructed iterator is the end.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.insert(fs::relative(it->path(), folder).string());
    return names;
}

// Borrows what the test owns, so those objects must outlive it. The members are references, so a
// helper given a const Scene can still change what they refer to.
struct Scene {
    AgentProgram& agent;
    TransferTestServer& server;
    // The folder that page downloads name as their "downloadPath".
    TempDir& downloads;
    // The agent's "dest_path", where the "/upload" rows would leave their files.
    TempDir& receive;
};

// One page message over a plain WebSocket; the reply text.
std::string PageMessage(const Scene& scene, const std::string& message, bool binary)
{
    TlsWebsocketClient ws(false);
    // A failed step comes back as plain text that matches no row's expected answer, so the row
    // fails and its message shows which step it was.
    if (!ws.Connect(scene.agent.wsPort()))
        return "no session";
    if (!ws.Send(message, binary))
        return "not sent";
    const WebsocketMessage reply = ws.Read(std::chrono::seconds(60));
    return reply.ok ? reply.data : "no reply";
}

// A download of one file under that name; the reply, after the transfer
// ended when it was taken.
std::string DownloadNamed(const Scene& scene, const std::string& id, const std::string& nameJson, bool binary)
{
    // nameJson is spliced in as it stands, its quotes included, so the caller decides the exact
    // bytes or escapes the agent parses. The folder and the URL go through JsonQuoted. The size 5
    // is that of "bytes", the content of plain.bin.
    const std::string message = R"({"uuid":"d","action":"download","mode":"NVD","transferID":")" + id +
                                R"(","resumeType":"overwrite",)" + R"("downloadPath":)" +
                                JsonQuoted(scene.downloads.path()) + R"(,"files":[{"downloadUrl":)" +
                                JsonQuoted(scene.server.NarrowUrl("/plain.bin")) + R"(,"printFileName":)" +
                                nameJson + R"(,"fileSize":5}]})";
    const std::string reply = PageMessage(scene, message, binary);
    // A refused download has no final state to wait for. One that was taken is waited for, so that
    // a file it makes is there when the test lists the folder after its last row.
    if (reply.find(R"("success":true)") != std::string::npos) {
        // A new session is needed: the one that sent the message closed when PageMessage returned.
        PageSocket page(scene.agent.wsPort());
        page.FinalState("download", id);
    }
    return reply;
}

// The same download as a "/webpage" form; the answer's body, after the
// transfer ended when it was taken.
std::string DownloadNamedOverWebpage(const Scene& scene, const std::string& id, const std::string& nameJson)
{
    const std::string param = R"({"action":"download","mode":"NVD","transferID":")" + id +
                              R"(","resumeType":"overwrite","downloadPath":)" +
                              JsonQuoted(scene.downloads.path()) + R"(,"files":[{"downloadUrl":)" +
                              JsonQuoted(scene.server.NarrowUrl("/plain.bin")) + R"(,"printFileName":)" +
                              nameJson + R"(,"fileSize":5}]})";
    const std::string body = AnswerBody(
        RawExchange(scene.agent.httpPort(),
                    UrlEncodedFormRequest("/webpage", {{"_action", "download"}, {"_param", param}})));
    // Over HTTP a taken download is told by "value":true, not by the "success":true of the
    // WebSocket reply. Its end is still awaited over a page WebSocket.
    if (body.find(R"("value":true)") != std::string::npos) {
        PageSocket page(scene.agent.wsPort());
        page.FinalState("download", id);
    }
    return body;
}

// A merged slice of another agent's upload whose description names its one
// member; the answer's body.
std::string MergedSliceNamed(const Scene& scene, const std::string& nameJson)
{
    // Removed only on return, so the file is there while curl reads it.
    TempDir slice;
    WriteWholeFile(slice.file("merged"), "abcd");
    // End offsets are inclusive: the 4 bytes "abcd" run from 0 to 3. The one member fills the
    // whole slice, so its numbers agree with the form's "_end_offset" 3 and "_filesize" 4, and
    // only its name is out of order.
    const std::string description =
        R"([{"fileName":)" + nameJson + R"(,"fileSize":4,"endOffset":3,"mergeOffset":0}])";
    // "curl" comes first because env looks it up on the PATH. The limit of 20 seconds keeps an
    // agent that does not answer from holding up the test.
    std::vector<std::string> arguments = {"curl", "-s", "-m", "20"};
    for (const auto& field : FormFieldList{{"_action", "attachFile"},
                                           {"_serverpath", scene.receive.file("m.dat")},
                                           {"_merge", "1"},
                                           {"_start_offset", "0"},
                                           {"_end_offset", "3"},
                                           {"_orig_start_offset", "0"},
                                           {"_filesize", "4"},
                                           {"_mergeFileInfo", description}})
        arguments.insert(arguments.end(), {"--form-string", field.first + "=" + field.second});
    // Fields above use --form-string, which sends a value literally. The file needs -F, where "@"
    // attaches the content of the named file.
    arguments.insert(arguments.end(),
                     {"-F", "_file=@" + slice.file("merged") + ";type=application/octet-stream",
                      "http://127.0.0.1:" + std::to_string(scene.agent.httpPort()) + "/upload"});
    // Without -i curl prints the body alone, so the row expects the start of the body and no
    // status line.
    return RunProgram("/usr/bin/env", arguments).output;
}

std::string ExistPathParam(const std::string& path)
{
    return R"({"action":"existPath","path":")" + path + R"("})";
}

std::string UploadFileInfo(const std::string& name)
{
    return MultipartFormRequest("/upload", {{"_action", "getFileInfo"},
                                            {"_transferId", "bad"},
                                            {"_filesize", "0"},
                                            {"_orig_filename", name},
                                            {"_duplicationFile", "1"}});
}

struct BadBytesRow {
    const char* name;
    // Depending on the row this gives a WebSocket reply, a body or a whole HTTP answer, and the
    // expected start must be of the same kind.
    std::function<std::string(const Scene&)> send;
    // The answer's start: the failure reply or status line.
    std::string answer;
};

TEST(BadBytesTest, TextThatIsNotCleanIsRefusedNeverCut)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    // The file is really served, so a download accepted under a changed name would leave a file
    // for the checks at the end to find.
    WriteWholeFile(server.root().file("plain.bin"), "bytes");
    TempDir downloads;
    TempDir receive;
    // Declared after the server and the folders, so it is destroyed before them.
    AgentProgram agent({"4", "", R"("dest_path": ")" + receive.path() + "\""});
    ASSERT_EQ(agent.Start(), "");
    // Filled in member order. The two folders have the same type, so swapping them would still
    // compile.
    const Scene scene{agent, server, downloads, receive};
    // This reply repeats neither "uuid" nor "action": one starting with {"uuid":"p" would not
    // match.
    const std::string wsRefused = R"({"result":{"success":false}})";
    const std::string pageRefused = "HTTP/1.1 500 Internal Server Error";
    const BadBytesRow rows[] = {
        {"page path with bytes that are no UTF-8",
         [](const Scene& s) {
             // The raw literal is closed around the bytes because \xff inside it would stay four
             // ordinary characters.
             return PageMessage(s, R"({"uuid":"p","action":"existPath","path":"/tmp/)" + kBadBytes + R"("})",
                                true);
         },
         wsRefused},
        {"page path holding a NUL",
         [](const Scene& s) {
             // The escape is plain ASCII on the wire and becomes a NUL only when the JSON is
             // parsed. Cut there, the path would be "/tmp", a folder that exists, and the answer
             // would be a success.
             return PageMessage(s, R"({"uuid":"p","action":"existPath","path":"/tmp\u0000/nothing"})", false);
         },
         wsRefused},
        {"download name with bytes that are no UTF-8",
         [](const Scene& s) { return DownloadNamed(s, "bad1", "\"" + kBadBytes + ".txt\"", true); },
         wsRefused},
        {"download name holding a NUL",
         [](const Scene& s) { return DownloadNamed(s, "bad2", R"("a\u0000b.txt")", false); }, wsRefused},
        {"\"/webpage\" URL-encoded field",
         [](const Scene& s) {
             return RawExchange(
                 s.agent.httpPort(),
                 UrlEncodedFormRequest("/webpage", {{"_action", "existPath"},
                                                    {"_param", ExistPathParam("/tmp/" + kBadBytes)}}));
         },
         pageRefused},
        {"\"/webpage\" multipart field",
         [](const Scene& s) {
             return RawExchange(
                 s.agent.httpPort(),
                 MultipartFormRequest("/webpage", {{"_action", "existPath"},
                                                   {"_param", ExistPathParam("/tmp/" + kBadBytes)}}));
         },
         pageRefused},
        {"\"/webpage\" multipart field holding a NUL",
         [](const Scene& s) {
             // The NUL follows a complete JSON document. A field cut at it would be a valid
             // question about "/tmp" and would be answered.
             return RawExchange(
                 s.agent.httpPort(),
                 MultipartFormRequest("/webpage", {{"_action", "existPath"},
                                                   {"_param", ExistPathParam("/tmp") + kNul + "x"}}));
         },
         pageRefused},
        {"\"/webpage\" query",
         [](const Scene& s) {
             return RawExchange(s.agent.httpPort(),
                                "GET /webpage?_action=existPath&_param=" +
                                    FormPercentEncoded(ExistPathParam("/tmp/" + kBadBytes)) +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
         },
         pageRefused},
        {"route path holding an encoded NUL",
         [](const Scene& s) {
             // Cut at the NUL, the path would be "/webpage", a real route with a valid query, so
             // 404 shows that the path was matched whole.
             return RawExchange(s.agent.httpPort(),
                                "GET /webpage%00.png?_action=existPath&_param=" +
                                    FormPercentEncoded(ExistPathParam("/tmp")) +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
         },
         "HTTP/1.1 404 Not Found"},
        {"page path with an escape of a lone surrogate",
         [](const Scene& s) {
             return PageMessage(s, R"({"uuid":"p","action":"existPath","path":"/tmp/\udcff"})", false);
         },
         wsRefused},
        {"download name with escapes of lone surrogates",
         [](const Scene& s) { return DownloadNamed(s, "bad3", R"("\udcff\udcfe-bad")", false); }, wsRefused},
        {"download name with a surrogate escape that ends no pair",
         [](const Scene& s) { return DownloadNamed(s, "bad4", R"("\ud800-high.txt")", false); }, wsRefused},
        {"download folder with an escape of a lone surrogate",
         [](const Scene& s) {
             // Here the file name is clean and the folder is not. The insert position is that of
             // the closing quote: for a path of 7 characters, index 8 of the quoted text, so the
             // escape lands inside the string.
             const std::string message =
                 R"({"uuid":"d","action":"download","mode":"NVD","transferID":"bad5","downloadPath":)" +
                 JsonQuoted(s.downloads.path()).insert(1 + s.downloads.path().size(), "/\\udcff") +
                 R"(,"files":[{"downloadUrl":)" + JsonQuoted(s.server.NarrowUrl("/plain.bin")) +
                 R"(,"printFileName":"folder.txt","fileSize":5}]})";
             return PageMessage(s, message, false);
         },
         wsRefused},
        {"\"/webpage\" path with an escape of a lone surrogate",
         [](const Scene& s) {
             // The field is ASCII and valid as text, so the refusal is the action's own "false" in
             // the body, not a 500 status.
             return AnswerBody(RawExchange(
                 s.agent.httpPort(),
                 UrlEncodedFormRequest(
                     "/webpage", {{"_action", "existPath"}, {"_param", ExistPathParam("/tmp/\\udcff")}})));
         },
         "false"},
        {"\"/webpage\" download name with escapes of lone surrogates",
         [](const Scene& s) { return DownloadNamedOverWebpage(s, "bad6", R"("\udcff\udcfe-web")"); },
         R"({"value":false)"},
        {"\"/upload\" merged member named with an escape of a lone surrogate",
         [](const Scene& s) { return MergedSliceNamed(s, R"("\udcffmember.txt")"); },
         "<file_code>0011</file_code>"},
        {"\"/upload\" name with bytes that are no UTF-8",
         [](const Scene& s) { return RawExchange(s.agent.httpPort(), UploadFileInfo(kBadBytes + ".txt")); },
         pageRefused},
        {"\"/upload\" name holding a NUL",
         [](const Scene& s) { return RawExchange(s.agent.httpPort(), UploadFileInfo("a" + kNul + "b.txt")); },
         pageRefused},
    };
    for (const BadBytesRow& row : rows) {
        const std::string answer = row.send(scene);
        // Only the start is compared, which lets a status line stand for a whole HTTP answer.
        // EXPECT lets the remaining rows run after a failure.
        EXPECT_EQ(answer.substr(0, row.answer.size()), row.answer) << row.name << "\n" << answer;
    }
    // Nothing was made under a name cut or repaired from the one sent.
    EXPECT_EQ(NamesBelow(downloads.path()), std::set<std::string>());
    // Covers the "/upload" rows: neither m.dat nor a member of the slice may be left behind.
    EXPECT_EQ(NamesBelow(receive.path()), std::set<std::string>());
}

} // namespace
} // namespace tolv::test
