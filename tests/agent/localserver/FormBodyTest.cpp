// A form reaches every route that reads one in both of its forms: the same
// fields sent as a multipart body and as a URL-encoded body get the same
// answer from the agent program. One row per route.
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/FormRequests.h"
#include "tests/agent/support/LocalServerFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace tolv::test {
namespace {

struct FormRow {
    const char* route;
    FormFieldList fields;
    const char* status; // the answer's status line
    // What the answer's body holds, and what the error log holds once for
    // each form (either may be empty).
    std::string body;
    std::string logged;
};

TEST(FormBodyTest, UrlEncodedBodiesAreReadAsMultipartOnesAre)
{
    TempDir receive;
    AgentProgram agent({"4", "", R"("use_commandUrl": true, "dest_path": ")" + receive.path() + "\""});
    ASSERT_EQ(agent.Start(), "");
    const FormRow rows[] = {
        {"/command",
         {{"_action", "version"}, {"_param", R"({"action":"version"})"}},
         "HTTP/1.1 200 OK",
         "2.3.4.544",
         ""},
        {"/upload",
         {{"_action", "getServerInfo"}, {"_transferId", "t1"}},
         "HTTP/1.1 200 OK",
         "<file_code>0000</file_code>",
         ""},
        {"/webpage",
         {{"_action", "existPath"}, {"_param", R"({"action":"existPath","path":"/tmp"})"}},
         "HTTP/1.1 200 OK",
         "true",
         ""},
        {"/viatransfer",
         {{"_action", "getServerInfo"}, {"_transferId", "t2"}},
         "HTTP/1.1 200 OK",
         "<file_code>0000</file_code>",
         ""},
        {"/speedcheck",
         {{"_action", "noSuchCheck & more"}},
         "HTTP/1.1 500 Internal Server Error",
         "",
         R"(action "noSuchCheck & more")"},
    };
    for (const FormRow& row : rows) {
        const std::string multipart =
            RawExchange(agent.httpPort(), MultipartFormRequest(row.route, row.fields));
        const std::string encoded =
            RawExchange(agent.httpPort(), UrlEncodedFormRequest(row.route, row.fields));
        EXPECT_EQ(AnswerStatusLine(multipart), row.status) << row.route << "\n" << multipart;
        EXPECT_EQ(AnswerStatusLine(encoded), row.status) << row.route << "\n" << encoded;
        EXPECT_EQ(AnswerBody(encoded), AnswerBody(multipart)) << row.route;
        EXPECT_NE(AnswerBody(encoded).find(row.body), std::string::npos) << row.route << ": " << encoded;
    }
    const std::string log = agent.ErrorLog();
    for (const FormRow& row : rows) {
        if (row.logged.empty())
            continue;
        std::size_t count = 0;
        for (std::size_t at = log.find(row.logged); at != std::string::npos;
             at = log.find(row.logged, at + 1))
            ++count;
        EXPECT_EQ(count, 2u) << row.route << ": both forms name the field they sent\n" << log;
    }
}

} // namespace
} // namespace tolv::test
