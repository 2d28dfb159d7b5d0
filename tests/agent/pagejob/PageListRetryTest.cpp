// How far apart a page download asks again for what lists its files, through
// the agent program: the page downloads a paged file list, or a document
// server's folder, the test transfer server fails one of the listing
// requests once, and the page polls until the state is final. The retry of
// the failed request waits the retry delay, the first retry as the later
// ones, and the download completes with every listed file. One row per
// case: add rows, not tests.
#include "tests/agent/pagejob/PageEndChecks.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

constexpr int kRetryDelaySeconds = 2;

std::string ListedBytes(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + (i * 7) % 113);
    return bytes;
}

struct ListRetryRow {
    const char* name;
    // The request's "files", given the server, and what it adds to the
    // request besides.
    std::function<std::string(const TransferTestServer&)> files;
    std::string more;
    // The listing requests are those whose path begins so; the one at this
    // position (from 1) fails.
    std::string listingPath;
    std::size_t failing;
    // Where the listed files land below the download folder.
    std::string landing;
};

void PrintTo(const ListRetryRow& row, std::ostream* out)
{
    *out << row.name;
}

std::string PagedList(const TransferTestServer& server, const std::string& script)
{
    return R"([{"isVirtual":true,"downloadUrl":)" +
           JsonQuoted(server.NarrowUrl("/list/listed?pageSize=2&" + script)) + "}]";
}

std::string DocumentFolder(const TransferTestServer& server, const std::string& script)
{
    return R"([{"isFolder":true,"userlvUrl":)" +
           JsonQuoted(server.NarrowUrl("/ecm/folders/listed?base=/srv/Top&" + script)) + R"(,"pageUrl":)" +
           JsonQuoted(server.NarrowUrl("/ecm/files/listed?base=/srv/Top&" + script)) +
           R"(,"user":"kim","printFileName":"Top","basePath":"/srv","subFolder":"R","rowID":"root"}])";
}

const ListRetryRow kListRetryRows[] = {
    {"AFileListsFirstPageRefusedOnceIsAskedAgainAfterTheDelay",
     [](const TransferTestServer& server) { return PagedList(server, "fileList.at=1&fileList.status=500"); },
     R"(,"massFileTransfer":true)", "/list/", 1, ""},
    {"AFileListsLaterPageThatIsNoListIsAskedAgainAfterTheDelay",
     [](const TransferTestServer& server) { return PagedList(server, "fileList.at=2&fileList.body=junk"); },
     R"(,"massFileTransfer":true)", "/list/", 2, ""},
    {"ADocumentFoldersListRefusedOnceIsAskedAgainAfterTheDelay",
     [](const TransferTestServer& server) { return DocumentFolder(server, "folders.failAt=1"); },
     R"(,"keldaECM":true,"resumeType":"overwrite")", "/ecm/folders/", 1, "R/Top/"},
    {"ADocumentFilePageRefusedOnceIsAskedAgainAfterTheDelay",
     [](const TransferTestServer& server) { return DocumentFolder(server, "files.failAt=1"); },
     R"(,"keldaECM":true,"resumeType":"overwrite")", "/ecm/files/", 1, "R/Top/"},
};

class PageListRetryTest : public ::testing::TestWithParam<ListRetryRow> {};

TEST_P(PageListRetryTest, TheFirstRetryWaitsTheRetryDelayToo)
{
    const ListRetryRow& row = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    // Five files: the paged list in three pages, the document server's
    // folder as one page of them.
    const std::map<std::string, std::string> files = {
        {"a.bin", ListedBytes(3000, 'a')},  {"b.bin", ListedBytes(1, 'b')},
        {"c.bin", ListedBytes(70000, 'c')}, {"d.bin", ListedBytes(500, 'd')},
        {"e.bin", ListedBytes(12345, 'e')},
    };
    fs::create_directories(server.root().file("listed"));
    fs::create_directories(server.root().file("files/listed"));
    for (const auto& [name, bytes] : files) {
        WriteWholeFile(server.root().file("listed/" + name), bytes);
        WriteWholeFile(server.root().file("files/listed/" + name), bytes);
    }
    TempDir local;
    AgentProgram agent;
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    const std::string start = R"({"uuid":"go","action":"download","transferID":"listed","mode":"NVD",)"
                              R"("downloadPath":)" +
                              JsonQuoted(local.path()) + R"(,"retryCount":3,"retryDelay":)" +
                              std::to_string(kRetryDelaySeconds) + R"(,"files":)" + row.files(server) +
                              row.more + "}";
    ASSERT_EQ(page.Ask(start), R"({"uuid":"go","action":"download","result":{"success":true}})");

    std::vector<std::string> states;
    const std::string last = page.PollUntilFinal("download", "listed", &states);
    rapidjson::Document end;
    ASSERT_NO_FATAL_FAILURE(ReadFinalEnd(last, states, "Complete", end));
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(ReadWholeFile(local.file(row.landing + name)) == bytes) << name;

    std::vector<RecordedRequest> listings;
    for (const RecordedRequest& request : server.Records())
        if (request.path.rfind(row.listingPath, 0) == 0)
            listings.push_back(request);
    ASSERT_GT(listings.size(), row.failing);
    const RecordedRequest& failed = listings[row.failing - 1];
    const RecordedRequest& retried = listings[row.failing];
    EXPECT_GE(retried.arrivedMs - failed.arrivedMs, kRetryDelaySeconds * 1000 - 50)
        << "the retry of " << failed.target << " came too soon";
}

INSTANTIATE_TEST_SUITE_P(Rows, PageListRetryTest, ::testing::ValuesIn(kListRetryRows),
                         [](const ::testing::TestParamInfo<ListRetryRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
