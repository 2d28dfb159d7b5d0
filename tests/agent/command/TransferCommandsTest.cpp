// The transfer commands in both forms against a steering that records what
// would reach the dispatcher and the retry scheduler.
#include "tests/agent/command/CommandTestSupport.h"

using namespace tolv::test;

namespace {

class TransferCommandsTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        InstallTransferSteering(steering);
        SetIds("Dev-1", "");
    }
    void TearDown() override
    {
        InstallTransferSteering(nullptr);
        CommandTest::TearDown();
    }
    // The socket form: the one result, or "(none)".
    std::string Socket(const std::string& action, const std::string& param)
    {
        const std::size_t before = cloud->Results().size();
        EXPECT_TRUE(RunCommand(Command(action, "Dev-1", param)));
        const std::vector<std::string> results = cloud->Results();
        return results.size() == before + 1 ? results.back() : "(none)";
    }

    std::shared_ptr<CommandSteering> steering = std::make_shared<CommandSteering>();
};

struct Row {
    const char* action;
    std::string param; // the parameter object
    const char* answer;
    std::vector<std::string> calls;
};

TEST_F(TransferCommandsTest, SocketFormTable)
{
    const std::string files = R"("files":[{"name":"a"}])";
    const Row rows[] = {
        // Fan-out: one record per server, the lists by position.
        {"upload",
         R"({"transferID":"t-1","transferServer":"http://s1||http://s2","target-ip":"h1","ServerId":"i1||i2||i3",)"
         R"("ServerGroupId":"","rootpath":"C:\\in\\box",)" +
             files + "}",
         "true",
         {"start-up t-1 server=http://s1 host=h1 sid=i1 gid= root=C:/in/box",
          "start-up t-1 server=http://s2 host= sid=i2 gid= root=C:/in/box"}},
        {"upload",
         R"({"transferID":"t-2","transferServer":"http://s1||",)" + files + "}",
         "true",
         {"start-up t-2 server=http://s1 host= sid= gid= root=",
          "start-up t-2 server= host= sid= gid= root="}},
        {"upload", R"({"transferServer":"",)" + files + "}", "false", {}},
        {"upload", R"({"transferServer":"http://s1"})", "false", {}},
        {"upload", R"({"transferServer":"http://s1","files":{}})", "false", {}},
        {"upload", R"({"transferServer":"http://s1","advanced":{"key":"YWJj"},)" + files + "}", "false", {}},
        {"download", "{}", "true", {"start-down id"}},
        {"download", R"({"advanced":{"key":"YWJj"}})", "false", {}},
        {"uploadPause", R"({"transferID":"up-1"})", "true", {"pause-up up-1"}},
        {"uploadPause", R"({"transferID":"stored-1"})", "false", {}},
        {"downloadPause", R"({"transferID":"down-1"})", "true", {"pause-down down-1"}},
        {"downloadPause", R"({"transferID":"up-1"})", "false", {}},
        {"uploadResume", R"({"transferID":"up-1"})", "true", {"resume-up up-1"}},
        {"uploadResume", R"({"transferID":"stored-1"})", "true", {"resume-up stored-1"}},
        {"uploadResume", R"({"transferID":"nowhere"})", "false", {}},
        {"downloadResume", R"({"transferID":"stored-1"})", "true", {"resume-down stored-1"}},
        {"downloadResume", R"({"transferID":"up-1"})", "false", {}},
        {"uploadCancel", R"({"transferID":"up-1"})", "true", {"cancel-up up-1 by-command"}},
        {"uploadCancel",
         R"({"transferID":"up-1","stopRetryTransfer":true})",
         "true",
         {"cancel-up up-1 by-command stop-retry"}},
        {"uploadCancel",
         R"({"transferID":"stored-1","stopRetryTransfer":true})",
         "true",
         {"stop-retry stored-1"}},
        {"uploadCancel", R"({"transferID":"stored-1"})", "true", {"remove-retry stored-1"}},
        {"downloadCancel", R"({"transferID":"down-1"})", "true", {"cancel-down down-1 by-command"}},
        {"downloadCancel",
         R"({"transferID":"up-1","stopRetryTransfer":"true"})",
         "true",
         {"stop-retry up-1"}},
        {"retryTransfer", R"({"transferID":"stored-1"})", "true", {"retry stored-1"}},
        {"retryTransfer", R"({"transferID":"nowhere"})", "false", {"retry nowhere"}},
        {"addDownloadFiles",
         R"({"transferID":"up-1","fileInfoList":[]})",
         R"({"value":false,"errorMessage":"not have transfer Id"})",
         {}},
        {"addDownloadFiles", R"({"transferID":"down-1"})", R"({"value":true})", {}},
        {"addDownloadFiles",
         R"({"transferID":"down-1","fileInfoList":[{"boxId":"b"}],"isFinish":true})",
         R"({"value":true})",
         {R"(add down-1 [{"boxId":"b"}] finish)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.action) + " " + row.param);
        EXPECT_EQ(Socket(row.action, row.param), row.answer);
        EXPECT_EQ(steering->Take(), row.calls);
    }
}

TEST_F(TransferCommandsTest, StartsWithoutAnIdGetAFreshOneEach)
{
    EXPECT_EQ(Socket("upload", R"({"transferServer":"a||b","files":[]})"), "true");
    const std::vector<std::string> calls = steering->Take();
    ASSERT_EQ(calls.size(), 2u);
    const std::string first = calls[0].substr(9, calls[0].find(' ', 9) - 9);
    const std::string second = calls[1].substr(9, calls[1].find(' ', 9) - 9);
    EXPECT_EQ(first.size(), 36u) << calls[0];
    EXPECT_NE(first, second);
    EXPECT_EQ(Socket("download", "{}"), "true");
    EXPECT_EQ(steering->lastDownloadId.size(), 36u);
}

TEST_F(TransferCommandsTest, RefusedFilesAreNotReportedAsAdded)
{
    steering->addAccepted = false;
    EXPECT_EQ(Socket("addDownloadFiles", R"({"transferID":"down-1","fileInfoList":[]})"),
              R"({"value":false})");
}

TEST_F(TransferCommandsTest, HttpFormTable)
{
    const std::string files = R"("files":[{"name":"a"}])";
    const Row rows[] = {
        {"upload",
         R"({"action":"upload","transferID":"t-1","transferServer":"s1||s2",)" + files + "}",
         "true",
         {"start-up t-1 server=s1 host= sid= gid= root=", "start-up t-1 server=s2 host= sid= gid= root="}},
        {"upload", R"({"transferID":"t-1","transferServer":"s1",)" + files + "}", "true", {}}, // no "action"
        {"upload", "not json", "500", {}},
        {"upload", R"({"action":"upload","transferServer":"",)" + files + "}", "500", {}},
        {"upload",
         R"({"action":"upload","transferServer":"s1","advanced":{"key":"YWJj"},)" + files + "}",
         "500",
         {}},
        {"download", R"({"action":"download","rootpath":"/r",)" + files + "}", "true", {"start-down id"}},
        {"download", R"({"action":"download",)" + files + "}", "500", {}},
        {"download", R"({"action":"download","rootpath":"/r"})", "500", {}},
        {"download", R"({"action":"upload"})", "true", {}},
        {"uploadPause", R"({"action":"uploadPause","transferID":"up-1"})", "true", {"pause-up up-1"}},
        {"uploadPause", R"({"transferID":"up-1"})", "500", {}},
        {"downloadResume",
         R"({"action":"downloadResume","transferID":"stored-1"})",
         "true",
         {"resume-down stored-1"}},
        {"downloadResume", R"({"action":"downloadResume","transferID":"nowhere"})", "500", {}},
        {"uploadCancel",
         R"({"action":"uploadCancel","transferID":"nowhere"})",
         "true",
         {"cancel-up nowhere by-command stop-retry"}},
        {"uploadCancel", R"({"transferID":"up-1"})", "true", {}},
        {"downloadCancel", "[", "500", {}},
        {"retryTransfer",
         R"({"action":"retryTransfer","transferID":"stored-1"})",
         "true",
         {"retry stored-1"}},
        {"retryTransfer", R"({"action":"retryTransfer","transferID":"x"})", "500", {"retry x"}},
        {"retryTransfer", R"({"transferID":"stored-1"})", "true", {}},
        {"addDownloadFiles", R"({"action":"addDownloadFiles","transferID":"down-1"})", "500", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.action) + " " + row.param);
        EXPECT_EQ(HttpCommand(row.action, row.param), row.answer);
        EXPECT_EQ(steering->Take(), row.calls);
    }
}

} // namespace
