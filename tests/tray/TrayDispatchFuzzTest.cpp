// A bounded fuzz run of the tray's command dispatcher: mutated agent
// messages, a recording stand-in for the tray icon, must never crash and
// answer a JSON reply only as one whole object. Only actions that change
// nothing outside the test's own folder are let through to the dispatcher.

#include "tray/app/TrayProcess.h"
#include "tray/commands/CommandKeys.h"
#include "tray/commands/TolvTrayWebsocketModule.h"
#include "tray/transfer/TransferManager.h"

#include "tests/support/TempDir.h"
#include "tests/tray/RecordingTrayUi.h"

#include <gtest/gtest.h>
#include <random>
#include <rapidjson/document.h>
#include <set>

namespace {

using namespace tolv::test;

std::vector<std::string> Seeds(const std::string& folder)
{
    const std::string file = folder + "/a.txt";
    return {
        R"({"uuid":"a","action":"version"})",
        R"({"uuid":"a","action":"openFileDialog","path":"/p","allowExtension":"txt","isAddOneFile":true})",
        R"({"uuid":"a","action":"dirDialog","largeModeCount":"7","maxFileSize":18446744073709551615})",
        R"({"uuid":"a","action":"downloadPathDialog","defaultPath":"/d","isWebsocket":1})",
        R"({"uuid":"a","action":"showDropZone","x":1,"zoom":1.5,"chrome":"true","mouseScreenY":-2147483649})",
        R"({"uuid":"open","action":"hideDropZone"})",
        R"({"uuid":"open","action":"existDropZone"})",
        R"({"uuid":"a","action":"addLocalFiles","filePath":")" + file + R"("})",
        R"({"uuid":"a","action":"openAskResumeDialog","transferId":"t","fileSize":-1,"isResumeDownload":"x"})",
        R"({"action":"showNumberFrame","url":"https://h/","uniqueCode":12,"isShow":true})",
        R"({"action":"showRegistered","url":["u"],"isShow":null})",
        R"({"action":"hideNumberFrame"})",
        R"({"uuid":"a","action":"insertDirectoryMonitor","monitorId":"m","monitoringPath":"/w"})",
        R"({"action":"removeDirectoryMonitor","monitorId":"m"})",
        R"({"action":"existFile","filePath":")" + file + R"(","isOrigin":true})",
        R"({"action":"sameFile","filePath":")" + file + R"(","fileSize":3})",
        R"({"action":"checkImageFile","filePath":")" + file + R"("})",
        R"({"action":"getNumberingFileName","filePath":")" + folder + R"(","fileName":"a.txt"})",
        R"({"action":"getDiskCapacity","path":")" + folder + R"("})",
        R"({"action":"networkDrive","filePath":")" + folder + R"("})",
        R"({"action":"sendPreview","id":"QUJD"})",
        R"({"action":"uploadState","transferId":"t"})",
        R"({"action":"transferPause","transferType":3,"transferId":"t"})",
        R"({"action":"transferCancel","transferType":1,"transferId":"t","terminateByCommand":true})",
        R"({"action":"addMakeFilesInfo","transferId":"t","fileInfo":"[{]"})",
        R"({"action":"getTempDirectoryPath"})",
        R"([{"uuid":"a"}])",
    };
}

// The actions of the seeds: none of them writes outside the given paths.
const std::set<std::wstring>& HarmlessActions()
{
    static const std::set<std::wstring> actions = {L"version",
                                                   L"openFileDialog",
                                                   L"dirDialog",
                                                   L"downloadPathDialog",
                                                   L"showDropZone",
                                                   L"hideDropZone",
                                                   L"existDropZone",
                                                   L"addLocalFiles",
                                                   L"openAskResumeDialog",
                                                   L"showNumberFrame",
                                                   L"showRegistered",
                                                   L"hideNumberFrame",
                                                   L"insertDirectoryMonitor",
                                                   L"removeDirectoryMonitor",
                                                   L"existFile",
                                                   L"sameFile",
                                                   L"checkImageFile",
                                                   L"getNumberingFileName",
                                                   L"getDiskCapacity",
                                                   L"networkDrive",
                                                   L"sendPreview",
                                                   L"uploadState",
                                                   L"transferPause",
                                                   L"transferCancel",
                                                   L"addMakeFilesInfo",
                                                   L"getTempDirectoryPath",
                                                   L""};
    return actions;
}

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

TEST(TrayDispatchFuzzTest, MutatedMessagesNeverCrashAndJsonRepliesAreWholeObjects)
{
    TempDir folder;
    WriteWholeFile(folder.file("a.txt"), "abc");
    RecordingUi ui;
    CTrayProcess::Instance()->SetTrayUi(&ui);
    const std::vector<std::string> seeds = Seeds(folder.path());

    std::mt19937 random(20261217);
    int dispatched = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string message = Mutate(seeds[random() % seeds.size()], random);
        WDocument parsed;
        if (ParseTrayJson(parsed, Utf8ToWide(message)) && parsed.IsObject() &&
            HarmlessActions().count(KeyText(parsed, L"action")) == 0)
            continue;
        ++dispatched;
        CTolvTrayWebsocketModule module;
        bool isFile = false;
        const std::string reply = module.Run(message, nullptr, isFile);
        if (isFile || reply.empty() || reply.front() != '{')
            continue;
        rapidjson::Document document;
        ASSERT_FALSE(document.Parse(reply.c_str(), reply.size()).HasParseError()) << message << "\n" << reply;
        ASSERT_TRUE(document.IsObject()) << message << "\n" << reply;
    }
    EXPECT_GT(dispatched, 10000);
    ui.Take();
    CTrayProcess::Instance()->SetTrayUi(nullptr);
    CTransferManager::FreeInstance();
    CTrayProcess::FreeInstance();
}

} // namespace
