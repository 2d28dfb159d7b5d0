// A bounded fuzz run of the page message dispatch: mutated page messages,
// with a fake tray and dispatcher behind the actions, must give either no
// reply or one JSON object, never a crash.
#include "agent/traylink/TolvtrayManager.h"
#include "agent/traylink/WebsocketSession.h"
#include "agent/webpage/PageTransferActions.h"
#include "agent/webpage/TolvWebsocketModule.h"

#include "tests/agent/support/FakePageDispatcher.h"
#include "tests/agent/support/FakePageTray.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <rapidjson/document.h>
#include <unistd.h>

using namespace tolv::test;

namespace {

class RecordingSession : public CWebsocketBaseSession {
public:
    RecordingSession() : CWebsocketBaseSession("http://127.0.0.1", "", "127.0.0.1", 40000) {}
    // Called from the tray's answer threads too, several at once.
    void Write(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(writtenLock);
        written.push_back(text);
    }
    bool IsOpen() const override { return true; }
    void AddEndListener(std::function<void()>) override {}
    std::mutex writtenLock;
    std::vector<std::string> written;
};

const char* const kSeeds[] = {
    R"({"uuid":"a","action":"version"})",
    R"({"uuid":"a","action":"openFileDialog","path":"/p","allowExtension":"txt","isAddOneFile":true})",
    R"({"uuid":"a","action":"directoryDialog","largeModeCount":"7","maxFileSize":18446744073709551615})",
    R"({"uuid":"a","action":"showDropZone","x":1,"zoom":1.5,"isChrome":"true"})",
    R"({"uuid":"a","action":"hideDropZone"})",
    R"({"uuid":"a","action":"upload","transferID":"t","mode":"NVU","files":[{"filePath":"/x","fileSize":1}]})",
    R"({"uuid":"a","action":"download","transferID":"t","mode":"x","downloadPath":"/d","useExecute":1})",
    R"({"uuid":"a","action":"uploadState","transferID":"t"})",
    R"({"uuid":"a","action":"downloadCancel","transferID":"t"})",
    R"({"uuid":"a","action":"existPath","path":"/"})",
    R"({"uuid":"a","action":"checkImageFile","path":"/etc/hostname"})",
    R"({"uuid":"a","action":"getResumeListInfo","domain":"http://h/","isUpload":true})",
    R"({"uuid":"a","action":"addUploadFiles","transferID":"t","files":[],"lastFiles":true})",
    R"([{"uuid":"a"}])",
};

std::string Mutate(std::string text, std::mt19937& random)
{
    static const char kBytes[] = "{}[]\":,\\0123456789-.eE truefalsnul\x80\xff\xc3\xa9";
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = text.empty() ? 0 : random() % text.size();
        const char byte = kBytes[random() % (sizeof kBytes - 1)];
        switch (random() % 4) {
        case 0:
            if (!text.empty())
                text.erase(at, 1);
            break;
        case 1:
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
            break;
        case 2:
            if (!text.empty())
                text[at] = byte;
            break;
        default:
            text.insert(at, text.substr(at, random() % 16));
            break;
        }
    }
    return text;
}

TEST(PageDispatchFuzzTest, MutatedMessagesGetNoReplyOrOneJsonObject)
{
    auto tray = std::make_shared<FakePageTray>();
    tray->SetAutoAnswer("openFileDialog", "true");
    tray->SetExchangeReply("getTempDirectoryPath", "/tmp");
    CTolvtrayManager::Instance()->SetTrayChannel(tray);
    auto dispatcher = std::make_shared<FakePageDispatcher>();
    dispatcher->SetUpload("t", FakePageDispatcher::Job{true, L"{}"});
    InstallPageTransferDispatcher(dispatcher);
    auto session = std::make_shared<RecordingSession>();

    std::mt19937 random(20261217);
    for (int i = 0; i < 20000; ++i) {
        const std::string message = Mutate(kSeeds[random() % (sizeof kSeeds / sizeof kSeeds[0])], random);
        const std::string reply =
            CTolvWebsocketModule("http://127.0.0.1", "", "127.0.0.1", 40000, LookUpLocalUser(::getuid()))
                .Run(message, session);
        if (reply.empty())
            continue;
        rapidjson::Document parsed;
        ASSERT_FALSE(parsed.Parse(reply.c_str(), reply.size()).HasParseError()) << message << "\n" << reply;
        ASSERT_TRUE(parsed.IsObject()) << reply;
    }
    tray->JoinAnswers();
    InstallPageTransferDispatcher(nullptr);
    CTolvtrayManager::FreeInstance();
}

} // namespace
