// What waits on one tray connection for the tray's late answers: which
// waiting side an answer reaches, in which form, and that it is reached once.

#include <gtest/gtest.h>

#include "agent/httpkit/HttpKit.h"
#include "agent/traylink/TrayCommandMaps.h"
#include "agent/traylink/WebsocketSession.h"
#include "tests/agent/traylink/PageRecorder.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tolv::test::PageRecorder;

class HeldRecorder : public CHeldRequest {
public:
    bool Answer(const std::string& bytes) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(bytes);
        return true;
    }
    bool IsOpen() const override { return true; }
    bool Release() override { return false; }
    std::vector<std::string> Answers()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answers;
    }

private:
    std::mutex mutex;
    std::vector<std::string> answers;
};

// "status|body" of a raw HTTP answer.
std::string StatusAndBody(const std::string& answer)
{
    const std::string::size_type lineEnd = answer.find("\r\n");
    const std::string::size_type headEnd = answer.find("\r\n\r\n");
    if (lineEnd == std::string::npos || headEnd == std::string::npos)
        return "malformed: " + answer;
    return answer.substr(0, lineEnd) + "|" + answer.substr(headEnd + 4);
}

std::vector<std::string> StatusesAndBodies(const std::vector<std::string>& answers)
{
    std::vector<std::string> result;
    for (const std::string& answer : answers)
        result.push_back(StatusAndBody(answer));
    return result;
}

} // namespace

TEST(TrayCommandMapsTest, LateAnswersReachTheirWaitingSideOnce)
{
    enum Waiting { Page = 1, Http = 2, AskResume = 4 };
    struct Case {
        const char* name;
        int waiting;
        std::string action;
        std::vector<std::string> messages;
        std::vector<std::string> pageGets;
        std::vector<std::string> httpGets;
        std::vector<std::string> askResumeGets;
    };
    const std::vector<Case> cases = {
        {"text, further # kept",
         Page,
         "openFileDialog",
         {"u1#{\"f\":\"a#b\"}", "u1#again"},
         {R"({"uuid":"u1","action":"openFileDialog","result":{"success":true,"value":"{\"f\":\"a#b\"}"}})"},
         {},
         {}},
        {"false as the success flag",
         Page,
         "dirDialog",
         {"u1#false"},
         {R"({"uuid":"u1","action":"dirDialog","result":{"success":false}})"},
         {},
         {}},
        {"true as the success flag",
         Page,
         "existDropZone",
         {"u1#true"},
         {R"({"uuid":"u1","action":"existDropZone","result":{"success":true}})"},
         {},
         {}},
        {"download folder",
         Page,
         "getDownloadPath",
         {"u1#/home/\xc3\xa4"},
         {R"({"uuid":"u1","action":"getDownloadPath","result":{"success":true,"value":{"path":"/home/)"
          "\xc3\xa4\"}}}"},
         {},
         {}},
        {"empty download folder",
         Page,
         "getDownloadPath",
         {"u1#"},
         {R"({"uuid":"u1","action":"getDownloadPath","result":{"success":false}})"},
         {},
         {}},
        {"unregistered uuid, a bare true", Page, "openFileDialog", {"other#x", "true", "u2#x"}, {}, {}, {}},
        {"held request: any answer as a 200 body",
         Http,
         "getDownloadPath",
         {"u1#true", "u1#later"},
         {},
         {"HTTP/1.1 200 OK|true"},
         {}},
        {"held request: an empty answer", Http, "dirDialog", {"u1#"}, {}, {"HTTP/1.1 200 OK|"}, {}},
        {"both maps: the held request first, then the page",
         Page | Http,
         "openFileDialog",
         {"u1#first", "u1#second", "u1#third"},
         {R"({"uuid":"u1","action":"openFileDialog","result":{"success":true,"value":"second"}})"},
         {"HTTP/1.1 200 OK|first"},
         {}},
        {"ask-resume answer",
         AskResume,
         "openAskResumeDialog",
         {"u1#T1#over#write", "u1#T1#again"},
         {},
         {},
         {"T1#over#write"}},
        {"an entry without a page is no ask-resume", AskResume, "openFileDialog", {"u1#x"}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> askResume;
        auto maps = std::make_shared<CTrayCommandMaps>(
            [&](const std::string& payload) { askResume.push_back(payload); });
        auto page = std::make_shared<PageRecorder>();
        auto held = std::make_shared<HeldRecorder>();
        if (c.waiting & Page) {
            ASSERT_TRUE(maps->PushCommand(L"u1", c.action, page)) << c.name;
        }
        if (c.waiting & Http) {
            ASSERT_TRUE(maps->PushCommand(L"u1", c.action, held)) << c.name;
        }
        if (c.waiting & AskResume) {
            ASSERT_TRUE(maps->PushCommand(L"u1", c.action, std::shared_ptr<CWebsocketBaseSession>()))
                << c.name;
        }
        EXPECT_EQ(maps->GetAction("u1"), c.action) << c.name;
        EXPECT_EQ(maps->ExistCommand(L"u1"), (c.waiting & Http) != 0) << c.name;
        for (const std::string& message : c.messages)
            maps->OnMessage(message);
        EXPECT_EQ(page->Written(), c.pageGets) << c.name;
        EXPECT_EQ(StatusesAndBodies(held->Answers()), c.httpGets) << c.name;
        EXPECT_EQ(askResume, c.askResumeGets) << c.name;
        // The connection's end fails only what still waits.
        maps->End();
        const size_t stillWaiting = (c.pageGets.empty() && (c.waiting & Page) ? 1 : 0);
        EXPECT_EQ(page->Written().size(), c.pageGets.size() + stillWaiting) << c.name;
        EXPECT_EQ(held->Answers().size(), (c.waiting & Http) ? 1u : 0u) << c.name;
    }
}

TEST(TrayCommandMapsTest, ReplacedGoneAndEndedWaitersGetOneAnswerEach)
{
    auto maps = std::make_shared<CTrayCommandMaps>(nullptr);
    // A newer request of the same uuid takes the place of the older one; an
    // older held request gets its one reply at once.
    auto firstPage = std::make_shared<PageRecorder>();
    auto secondPage = std::make_shared<PageRecorder>();
    auto firstHeld = std::make_shared<HeldRecorder>();
    auto secondHeld = std::make_shared<HeldRecorder>();
    ASSERT_TRUE(maps->PushCommand(L"p", "openFileDialog", firstPage));
    ASSERT_TRUE(maps->PushCommand(L"p", "dirDialog", secondPage));
    ASSERT_TRUE(maps->PushCommand(L"h", "openFileDialog", firstHeld));
    ASSERT_TRUE(maps->PushCommand(L"h", "openFileDialog", secondHeld));
    EXPECT_EQ(StatusesAndBodies(firstHeld->Answers()),
              std::vector<std::string>{"HTTP/1.1 200 OK|{\"value\":false}"});
    // A page that has gone: its write fails, its entry goes, the next
    // answer is still handled.
    ASSERT_TRUE(maps->PushCommand(L"g", "openFileDialog", std::make_shared<PageRecorder>(true)));
    maps->OnMessage("g#x");
    EXPECT_EQ(maps->GetAction("g"), "");
    maps->OnMessage("p#true");
    EXPECT_TRUE(firstPage->Written().empty());
    EXPECT_EQ(secondPage->Written(),
              std::vector<std::string>{R"({"uuid":"p","action":"dirDialog","result":{"success":true}})"});
    // Removing drops the page entry only.
    ASSERT_TRUE(maps->PushCommand(L"h", "showDropZone", secondPage));
    maps->RemoveCommand(L"h");
    EXPECT_TRUE(maps->ExistCommand(L"h"));
    EXPECT_EQ(maps->GetAction("h"), "openFileDialog");

    // The end: what waits gets one failure; later registrations are refused
    // and later answers reach nobody.
    auto lastPage = std::make_shared<PageRecorder>();
    ASSERT_TRUE(maps->PushCommand(L"w", "openFileDialog", lastPage));
    ASSERT_TRUE(maps->PushCommand(L"g2", "openFileDialog", std::make_shared<PageRecorder>(true)));
    maps->End();
    EXPECT_EQ(StatusesAndBodies(secondHeld->Answers()),
              std::vector<std::string>{"HTTP/1.1 500 Internal Server Error|"});
    EXPECT_EQ(
        lastPage->Written(),
        std::vector<std::string>{R"({"uuid":"w","action":"openFileDialog","result":{"success":false}})"});
    EXPECT_FALSE(maps->PushCommand(L"w", "openFileDialog", lastPage));
    EXPECT_FALSE(maps->PushCommand(L"h", "openFileDialog", std::make_shared<HeldRecorder>()));
    maps->OnMessage("w#true");
    maps->End();
    EXPECT_EQ(lastPage->Written().size(), 1u);
    EXPECT_EQ(secondHeld->Answers().size(), 1u);
    EXPECT_EQ(secondPage->Written().size(), 1u);
}

TEST(TrayCommandMapsTest, AUuidWaitingForOneSendersRequestIsNotAnotherSendersToTakeEndOrAnswer)
{
    // Who waits first and who comes second: a page session or a held
    // request, of the user 1000, then of another user or of no known sender.
    struct Case {
        const char* name;
        bool firstHeld;
        bool secondHeld;
        RequestSender second;
    };
    const RequestSender first = uid_t{1000};
    const Case cases[] = {
        {"page, then another user's page", false, false, uid_t{1001}},
        {"page, then another user's held request", false, true, uid_t{1001}},
        {"held request, then another user's page", true, false, uid_t{1001}},
        {"held request, then another user's held request", true, true, uid_t{1001}},
        {"held request, then an unknown sender's", true, true, std::nullopt},
        {"page, then an unknown sender's page", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto maps = std::make_shared<CTrayCommandMaps>(nullptr);
        auto firstPage = std::make_shared<PageRecorder>();
        auto firstHeld = std::make_shared<HeldRecorder>();
        auto secondPage = std::make_shared<PageRecorder>();
        auto secondHeld = std::make_shared<HeldRecorder>();
        ASSERT_TRUE(c.firstHeld ? maps->PushCommand(L"u", "openFileDialog", firstHeld, first)
                                : maps->PushCommand(L"u", "openFileDialog", firstPage, first))
            << c.name;
        EXPECT_FALSE(maps->WaitsForAnother(L"u", first)) << c.name;
        EXPECT_TRUE(maps->WaitsForAnother(L"u", c.second)) << c.name;
        EXPECT_FALSE(c.secondHeld ? maps->PushCommand(L"u", "showDropZone", secondHeld, c.second)
                                  : maps->PushCommand(L"u", "showDropZone", secondPage, c.second))
            << c.name;
        maps->RemoveCommand(L"u", c.second);
        EXPECT_EQ(maps->GetAction("u"), "openFileDialog") << c.name;
        EXPECT_TRUE(firstHeld->Answers().empty()) << c.name << ": the first was ended";

        maps->OnMessage("u#[]");
        if (c.firstHeld)
            EXPECT_EQ(StatusesAndBodies(firstHeld->Answers()), std::vector<std::string>{"HTTP/1.1 200 OK|[]"})
                << c.name;
        else
            EXPECT_EQ(firstPage->Written(),
                      std::vector<std::string>{
                          R"({"uuid":"u","action":"openFileDialog","result":{"success":true,"value":"[]"}})"})
                << c.name;
        EXPECT_TRUE(secondPage->Written().empty()) << c.name;
        EXPECT_TRUE(secondHeld->Answers().empty()) << c.name;
        // Answered, the uuid is free for the other sender.
        EXPECT_TRUE(maps->PushCommand(L"u", "showDropZone", secondPage, c.second)) << c.name;
        maps->End();
    }
}
