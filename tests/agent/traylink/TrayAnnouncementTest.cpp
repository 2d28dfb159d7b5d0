// A tray's port announcement through the agent's local HTTP server: the
// port is recorded for the user the tray was started with and, when its
// login user differs, for that user too.

#include <gtest/gtest.h>

#include "agent/traylink/TolvtrayManager.h"
#include "common/util/TextConversion.h"
#include "tests/agent/support/IdleNeighbours.h"
#include "tests/agent/support/LocalServerFixture.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace tolv::test;

namespace {

std::string Announcement(const std::string& inputUser, const std::string& loginUser, const std::string& port)
{
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"_action", "port"}, {"_inputUserName", inputUser}, {"_userName", loginUser}, {"_port", port}};
    std::string body;
    for (const auto& field : fields)
        body += "--b0\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n" +
                field.second + "\r\n";
    body += "--b0--\r\n";
    return "POST /response HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b0\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class TrayPortAnnouncementTest : public LocalServerTest {
protected:
    // The last manager goes (telling its known trays to stop); a new one
    // without ports, on a desktop without a tray program, takes the next
    // announcements.
    static void NewTrayManager()
    {
        CTolvtrayManager::FreeInstance();
        CTolvtrayManager::Instance()->SetTrayChannel(std::make_shared<NoTrayProgram>());
    }

    void TearDown() override
    {
        CTolvtrayManager::FreeInstance();
        LocalServerTest::TearDown();
    }
};

TEST_F(TrayPortAnnouncementTest, RecordsThePortForTheStartedUserAndADifferentLoginUser)
{
    struct Case {
        const char* name;
        std::string inputUser; // U
        std::string loginUser; // L
        std::string port;
        std::map<std::wstring, int> expected;
    };
    const std::vector<Case> cases = {
        {"U = L", "anna", "anna", "51234", {{L"anna", 51234}}},
        {"U != L", "anna", "bob", "51234", {{L"anna", 51234}, {L"bob", 51234}}},
        {"default tray", "", "", "51000", {{L"", 51000}}},
        {"default tray of a login user", "", "carl", "51001", {{L"", 51001}, {L"carl", 51001}}},
        {"non-ASCII name",
         "\xc3\xa9l\xc3\xa8ve",
         "\xc3\xa9l\xc3\xa8ve",
         "51002",
         {{L"\u00e9l\u00e8ve", 51002}}},
        {"empty port", "anna", "anna", "", {{L"anna", 0}}},
        {"port not a number", "anna", "bob", "51x", {{L"anna", 0}, {L"bob", 0}}},
        {"port with a line end", "anna", "anna", "51234\n", {{L"anna", 0}}},
    };
    for (const Case& c : cases) {
        NewTrayManager();
        const std::string answer =
            RawExchange(PeerHttpPort(), Announcement(c.inputUser, c.loginUser, c.port));
        EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n")
            << c.name;
        EXPECT_EQ(CTolvtrayManager::Instance()->GetTolvtrayPortList(), c.expected) << c.name;
    }

    // A later announcement replaces the port of the same user only.
    NewTrayManager();
    RawExchange(PeerHttpPort(), Announcement("anna", "bob", "51234"));
    RawExchange(PeerHttpPort(), Announcement("anna", "anna", "51300"));
    const std::map<std::wstring, int> expected = {{L"anna", 51300}, {L"bob", 51234}};
    EXPECT_EQ(CTolvtrayManager::Instance()->GetTolvtrayPortList(), expected);
}

} // namespace
