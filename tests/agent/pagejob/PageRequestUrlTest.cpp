// The URL a page (or a command) names is the URL the transfer server gets:
// escapes in it are sent as they came, through the agent program. One row
// per case.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <string>

namespace tolv::test {
namespace {

struct UrlRow {
    const char* name;
    // "download" or "upload" of a page, or a "command" download.
    const char* kind;
    // The served file (download) or the source (upload), by its name on disk.
    const char* file;
    // The URL after the server's origin: the download's or the transfer
    // server's.
    const char* pageUrl;
    // The members the start adds.
    const char* options;
    // The requests of this decoded path are looked at; each must carry this
    // target.
    const char* requestPath;
    const char* target;
};

void PrintTo(const UrlRow& row, std::ostream* out)
{
    *out << row.name;
}

const UrlRow kUrlRows[] = {
    {"AnEscapedPlusInTheQueryStaysEscaped", "download", "f.bin", "/f.bin?sig=ab%2Bcd%2F%3D", "", "/f.bin",
     "/f.bin?sig=ab%2Bcd%2F%3D"},
    {"EscapesInThePathStayAsTheyCame", "download", "a+b c.bin", "/a%2Bb%20c.bin", "", "/a+b c.bin",
     "/a%2Bb%20c.bin"},
    {"APlusAndAnEscapedPlusStayApart", "download", "f.bin", "/f.bin?a=1+2&b=1%2B2", "", "/f.bin",
     "/f.bin?a=1+2&b=1%2B2"},
    // The storage object's URL comes from the server, escaped, and is sent
    // as it is given.
    {"APreSignedObjectsEscapedPathIsNotEscapedAgain", "command", "a b.bin", "/presign/a%20b.bin",
     R"(,"isPresignedUrl":true)", "/store/a b.bin", "/store/a%20b.bin?sig=1"},
    {"EveryTransferServerRequestKeepsTheEscapesOfItsQuery", "upload", "up.bin", "/up/files?token=ab%2Bcd%3D",
     "", "/up/files", "/up/files?token=ab%2Bcd%3D"},
};

class PageRequestUrlTest : public ::testing::TestWithParam<UrlRow> {};

TEST_P(PageRequestUrlTest, TheServerGetsTheUrlAsThePageNamedIt)
{
    const UrlRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir local;
    const std::string bytes(100000, 'u');
    const std::string kind = row.kind;
    WriteWholeFile(kind == "upload" ? local.file(row.file) : server.root().file(row.file), bytes);
    const std::string url = server.NarrowUrl(row.pageUrl);
    const std::string download = R"("sessionCount":1,"retryCount":0,"files":[{"downloadUrl":)" +
                                 JsonQuoted(url) + R"(,"printFileName":"got.bin","fileSize":)" +
                                 std::to_string(bytes.size()) + "}]" + row.options;

    AgentProgram agent{AgentProgram::Settings{"4", "", R"("use_commandUrl": true)"}};
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    if (kind == "command") {
        const std::string param = R"({"action":"download","transferID":"url-command","rootpath":)" +
                                  JsonQuoted(local.path()) + "," + download + "}";
        EXPECT_EQ(RawPost(agent.httpPort(), "/command", {{"_action", "download"}, {"_param", param}}).status,
                  200);
        EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(local.file("got.bin")) == bytes; }))
            << agent.ErrorLog();
    } else {
        const std::string members =
            kind == "download"
                ? R"("mode":"NVD","resumeType":"overwrite","downloadPath":)" + JsonQuoted(local.path()) +
                      "," + download
                : R"("mode":"NVU","sessionCount":1,"lastFiles":true,"retryCount":0,"transferServer":)" +
                      JsonQuoted(url) + R"(,"files":[{"filePath":)" + JsonQuoted(local.file(row.file)) + "}]";
        PageSocket page(agent.wsPort());
        ASSERT_TRUE(page.connected());
        const std::string id = std::string("url-") + row.name;
        ASSERT_EQ(page.Ask(R"({"uuid":"go","action":")" + kind + R"(","transferID":)" + JsonQuoted(id) + "," +
                           members + "}"),
                  R"({"uuid":"go","action":")" + kind + R"(","result":{"success":true}})");
        EXPECT_EQ(page.FinalState(kind, id), "Complete") << agent.ErrorLog();
        if (kind == "download") {
            EXPECT_TRUE(ReadWholeFile(local.file("got.bin")) == bytes);
        }
    }

    std::size_t looked = 0;
    for (const RecordedRequest& request : server.Records()) {
        if (request.path != row.requestPath)
            continue;
        ++looked;
        EXPECT_EQ(request.target, row.target) << request.method;
    }
    EXPECT_GE(looked, 1u) << "no request for " << row.requestPath;
}

INSTANTIATE_TEST_SUITE_P(Rows, PageRequestUrlTest, ::testing::ValuesIn(kUrlRows),
                         [](const ::testing::TestParamInfo<UrlRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
