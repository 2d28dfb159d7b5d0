// What one bad request costs the agent program's error log: a request that
// quotes a long value, or a list whose entries are all left out, grows the
// log by a few KiB at most, the value cut to an excerpt and the entries told
// in one line with their count. One row per request.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/FormRequests.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tolv::test {
namespace {

// 1 MiB, 256 times the growth allowed below, so a value logged whole cannot pass.
constexpr std::size_t kLongValue = 1u << 20;
// Bytes for each request, not for the log as a whole.
constexpr std::size_t kLogGrowthBound = 4096;

struct LogGrowthRow {
    const char* name;
    // Returns nothing, since a row is judged by the log alone.
    std::function<void(AgentProgram&)> send;
    // What the log holds afterwards.
    std::string logged;
};

TEST(LogGrowthTest, ABadRequestGrowsTheErrorLogByAFewKiB)
{
    TempDir downloads;
    TempDir receive;
    AgentProgram agent({"4", "", R"("dest_path": ")" + receive.path() + "\""});
    ASSERT_EQ(agent.Start(), "");
    // The leading "../" is what makes the name leave its folder. It also starts the excerpt, so
    // the expected text can show the cut value as "../nnn".
    const std::string longName = "../" + std::string(kLongValue, 'n');
    const LogGrowthRow rows[] = {
        {"a download whose file entries are no objects",
         [&](AgentProgram& a) {
             PageSocket page(a.wsPort());
             const std::string files = ZeroArrayText(kLongValue);
             // Each entry of the list takes two bytes, "0,", so 1048576 bytes hold the 524288
             // entries that the logged line must count.
             page.Ask(R"({"uuid":"d","action":"download","mode":"NVD","transferID":"zeros","downloadPath":)" +
                      JsonQuoted(downloads.path()) + R"(,"files":)" + files + "}");
             // Waits for the transfer to end, so that what it logs is there before the log is
             // read.
             page.FinalState("download", "zeros");
         },
         std::to_string(kLongValue / 2) +
             " file entries left out: a file entry that is not an object, left out; "},
        {"getFileInfo naming a file outside its folder",
         [&](AgentProgram& a) {
             RawExchange(a.httpPort(), MultipartFormRequest("/upload", {{"_action", "getFileInfo"},
                                                                        {"_transferId", "t"},
                                                                        {"_filesize", "0"},
                                                                        {"_orig_filename", longName}}));
         },
         "upload: file name leaves its folder: ../nnn"},
        {"a size that is no number",
         [&](AgentProgram& a) {
             RawExchange(a.httpPort(),
                         MultipartFormRequest("/upload", {{"_action", "getFileInfo"},
                                                          {"_transferId", "t"},
                                                          {"_filesize", std::string(kLongValue, 'x')}}));
         },
         "_filesize \"xxx"},
        {"files for an upload that is not there",
         [&](AgentProgram& a) {
             // No row starts an upload called "none", so the whole list is refused in one line,
             // whatever its length.
             RawExchange(
                 a.httpPort(),
                 UrlEncodedFormRequest("/webpage", {{"_action", "addUploadFiles"},
                                                    {"_param", R"({"action":"addUploadFiles","transferID":)"
                                                               R"("none","files":)" +
                                                                   ZeroArrayText(kLongValue) + "}"}}));
         },
         "files refused: no upload none runs"},
        {"a relay action of no name it knows",
         [&](AgentProgram& a) {
             RawExchange(a.httpPort(),
                         MultipartFormRequest("/viatransfer", {{"_action", std::string(kLongValue, 'a')}}));
         },
         "relay: unknown action \"aaa"},
    };
    for (const LogGrowthRow& row : rows) {
        // One agent serves all rows and its log keeps growing, so each row is measured from the
        // size just before it.
        const std::size_t before = agent.ErrorLog().size();
        row.send(agent);
        // Read once, so the size and the text are checked on the same state of the log.
        const std::string log = agent.ErrorLog();
        EXPECT_LE(log.size() - before, kLogGrowthBound) << row.name;
        // The search covers the whole log, which works because each row expects a different text.
        // On failure only the first 1000 bytes this row added are printed.
        EXPECT_NE(log.find(row.logged), std::string::npos) << row.name << ":\n" << log.substr(before, 1000);
    }
}

} // namespace
} // namespace tolv::test
