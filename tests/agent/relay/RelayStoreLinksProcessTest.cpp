// The built agent's relay buffer store with links planted in its receive
// folder, met by a sending and a receiving client over "/viatransfer": a
// transfer folder, a marker or a slice's spool file that is a link leads
// nowhere. The step that needs it fails, and nothing outside the receive
// folder is created or written.
#include "tests/agent/relay/RelayTestSupport.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/LocalServerFixture.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

// Plants one symbolic link per case beneath the agent's receive folder, then plays both clients
// against it: a registration, a getFileInfo and an attachFile, all multipart posts to the running
// agent. After each case the answers, the folder outside and the link itself are checked. The
// cases share one agent and one pair of folders, so each look at the outside folder also covers
// what earlier cases did.
bool IsRefusal(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0) == 0;
}

// Sorted, because directory iteration promises no order and the result is compared as a whole
// vector.
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RelayStoreLinksProcessTest, LinksInTheReceiveFolderAreNeverFollowed)
{
    TempDir receive;
    TempDir outside;
    AgentProgram::Settings settings;
    // The receive folder has to be in the settings before the agent is constructed from them.
    settings.extraAgentConf = R"("dest_path": ")" + receive.path() + "\"";
    AgentProgram agent(settings);
    ASSERT_EQ(agent.Start(), "");
    const auto post = [&](const FormFields& fields, const std::string* file = nullptr) {
        return RawExchange(agent.httpPort(), MultipartPost("/viatransfer", fields, "", file));
    };
    // 22 bytes, so the one slice runs from offset 0 to 21 inclusive; the ".21" at the end of the
    // spool links below depends on this length.
    const std::string bytes = "twenty-two relay bytes";

    WriteWholeFile(outside.file("victim"), "outside");
    struct Case {
        const char* label;
        std::string transfer;
        std::string file;
        std::string link;   // beneath the receive folder
        std::string target; // what it points at
        bool registered;    // the receiving client's registration is taken
    } cases[] = {
        {"transfer folder linked to a folder outside", "linked", "relay-content.txt", "linked",
         outside.path(), false},
        {"marker linked to a file outside", "T1", "marker.txt", "T1/marker.txt", outside.file("victim"),
         false},
        {"spool linked to a file outside", "T2", "spool.txt", "T2/spool.txt.21", outside.file("victim"),
         true},
        {"spool linked to nothing yet", "T3", "dangling.txt", "T3/dangling.txt.21", outside.file("made"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // For the first case the parent is the receive folder itself; for the others it is a real
        // folder T1, T2 or T3, so that only the last part of the path is a link.
        fs::create_directories(fs::path(receive.file(c.link)).parent_path());
        fs::create_symlink(c.target, receive.file(c.link));
        const std::string registration = post({{"_action", "downloadFileInfo"},
                                               {"_transferId", c.transfer},
                                               {"_fileName", c.file},
                                               {"_fileSize", std::to_string(bytes.size())},
                                               {"_resumeInfo", ""}});
        EXPECT_EQ(IsRefusal(registration), !c.registered) << registration;
        const auto fileFields = [&](const std::string& action) {
            return FormFields{{"_action", action},
                              {"_transferId", c.transfer},
                              {"_orig_filename", c.file},
                              {"_new_filename", c.file},
                              {"_filesize", std::to_string(bytes.size())},
                              {"_index", "0"},
                              {"_clientpath", "/home/u/" + c.file}};
        };
        // The answer is not checked, but the step matters: an attach without an answered
        // getFileInfo is refused anyway, and the spool cases would then prove nothing about links.
        post(fileFields("getFileInfo"));
        FormFields attach = fileFields("attachFile");
        attach.insert(attach.end(), {{"_start_offset", "0"},
                                     {"_end_offset", "21"},
                                     {"_orig_start_offset", "0"},
                                     {"_serverpath", "/srv/" + c.file}});
        const std::string attached = post(attach, &bytes);
        EXPECT_TRUE(IsRefusal(attached)) << attached;
        // "victim" alone also shows that the dangling link of T3 did not bring "made" into being.
        EXPECT_EQ(NamesIn(outside.path()), std::vector<std::string>{"victim"});
        EXPECT_EQ(ReadWholeFile(outside.file("victim")), "outside");
        // The refusal must leave the link in place, not replace it with a real file or folder.
        EXPECT_TRUE(fs::is_symlink(receive.file(c.link)));
    }
    EXPECT_NE(agent.ErrorLog().find("passes through a link"), std::string::npos) << agent.ErrorLog();
}

} // namespace
} // namespace tolv::test
