// Whole merge uploads run by the test owner program against the test
// transfer server: the members packed into the slices of one merge record
// must come out of the server's rebuild bit-exact, each member completed
// once, the record registered and completed once with its part list.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/engine/upload/UploadOwnerSupport.h"
#include "tests/support/TestCertificates.h"

namespace {

using namespace tolv::test;

struct Member {
    std::string name; // empty: an empty folder
    std::size_t size = 0;
};

struct Shape {
    const char* name;
    std::vector<Member> members;
    std::int64_t sliceSize = 65536;
};

std::vector<Member> MemberFiles(std::size_t count, std::size_t size, const std::string& prefix)
{
    std::vector<Member> members;
    for (std::size_t i = 0; i < count; ++i)
        members.push_back({prefix + std::to_string(i) + ".bin", size});
    return members;
}

std::vector<Shape> Shapes()
{
    std::vector<Shape> shapes;
    shapes.push_back({"ThreeOf1000", MemberFiles(3, 1000, "t")});
    shapes.push_back({"HundredFiftyOf10", MemberFiles(150, 10, "s")});
    shapes.push_back({"MemberLargerThanASlice", {{"a.bin", 100}, {"big.bin", 200000}, {"z.bin", 7}}});
    shapes.push_back({"EmptyMembers", {{"e0.bin", 0}, {"m.bin", 500}, {"", 0}, {"e1.bin", 0}}});
    // 100 members close a slice: the empty member after them opens one
    // that carries no byte.
    {
        Shape shape{"EmptyMemberAloneInItsSlice", MemberFiles(100, 10, "h")};
        shape.members.push_back({"last-empty.bin", 0});
        shapes.push_back(shape);
    }
    shapes.push_back({"TenThousandSmallFiles", MemberFiles(10000, 32, "n")});
    return shapes;
}

struct Case {
    Shape shape;
    int sessions;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const Shape& shape : Shapes())
        for (int sessions : {1, 3})
            cases.push_back({shape, sessions});
    return cases;
}

std::string NameOf(const Case& c)
{
    return std::string(c.shape.name) + "On" + std::to_string(c.sessions);
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << NameOf(c);
}

std::vector<UploadEvent> EventsOf(const TransferTestServer& server, const std::string& transferId)
{
    std::vector<UploadEvent> events;
    for (const UploadEvent& event : server.UploadEvents())
        if (event.transferId == transferId)
            events.push_back(event);
    return events;
}

class MergeUploadTest : public ::testing::Test {
protected:
    // The members in a fresh folder; the request names each of them.
    OwnerRequest Request(const std::string& transferId, const std::vector<Member>& members,
                         const std::string& query)
    {
        OwnerRequest request;
        request.transferId = transferId;
        request.serverInfoUrl = server.NarrowUrl("/up/info" + query);
        request.transferServer = server.NarrowUrl("/up/files" + query);
        request.completedUrl = server.NarrowUrl("/up/done" + query);
        request.more = "\"isMerge\":true";
        contents.clear();
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].name.empty()) {
                const std::string folder = source.file("empty-" + std::to_string(i));
                MakeFolder(folder);
                request.paths.push_back(folder);
                continue;
            }
            contents[members[i].name] = PatternContent(members[i].size, static_cast<unsigned>(i + 1));
            WriteWholeFile(source.file(members[i].name), contents[members[i].name]);
            request.paths.push_back(source.file(members[i].name));
        }
        return request;
    }

    static void MakeFolder(const std::string& path)
    {
        ASSERT_TRUE(std::system(("mkdir -p '" + path + "'").c_str()) == 0);
    }

    ScopedEnv trusted{"SSL_CERT_FILE", TestCa().caFile};
    TransferTestServer server;
    TempDir source;
    TestOwner owner;
    std::map<std::string, std::string> contents;
};

class MergeShapeTest : public MergeUploadTest, public ::testing::WithParamInterface<Case> {};

TEST_P(MergeShapeTest, EveryMemberArrivesBitExactAndCompletesOnce)
{
    const Case& c = GetParam();
    ASSERT_TRUE(server.started());
    const std::string transferId = "merge-" + NameOf(c);
    OwnerRequest request = Request(transferId, c.shape.members, "?getFileInfo.uploadId=1");
    request.sessionCount = c.sessions;
    request.sliceSize = c.shape.sliceSize;

    const OwnerReport report = owner.Run(request);
    // The owner's lines but the thousands of slice and file lines.
    std::string lines;
    for (const std::string& line : report.lines)
        if (line.rfind("file ", 0) != 0 &&
            (line.rfind("slice ", 0) != 0 || line.find(transferId) != std::string::npos))
            lines += line + "\n";
    const ServerVerdict verdict = JudgeServer(server, transferId);
    std::string context = lines + Describe(verdict);
    for (const UploadEvent& event : EventsOf(server, transferId))
        if (event.verb == "attachFileCompleted")
            context += FormatEvent(event).substr(0, 300) + "\n";

    EXPECT_EQ(report.end, "complete") << context;
    EXPECT_TRUE(verdict.violations.empty()) << context;
    EXPECT_EQ(verdict.endWords, std::vector<std::string>{"complete"}) << context;

    // Every member and the record completed once.
    std::map<std::string, int> completed;
    for (const std::string& line : report.lines)
        if (line.rfind("file ", 0) == 0)
            ++completed[line.substr(5, line.find(' ', 5) - 5)];
    EXPECT_EQ(report.files, c.shape.members.size() + 1) << context;
    EXPECT_EQ(completed.size(), c.shape.members.size() + 1) << context;
    for (const auto& [id, count] : completed)
        EXPECT_EQ(count, 1) << id;
    EXPECT_EQ(completed.count(transferId), 1u) << context;

    // Registered and completed once, with the part list and "_merge" last.
    const std::vector<UploadEvent> events = EventsOf(server, transferId);
    std::size_t registrations = 0;
    std::size_t completions = 0;
    for (const UploadEvent& event : events) {
        EXPECT_EQ(event.fileId == transferId || event.fileId.empty(), true) << FormatEvent(event);
        if (event.verb == "getFileInfo") {
            ++registrations;
            EXPECT_EQ(event.Value("merge"), "1");
        }
        if (event.verb == "attachFileCompleted" && event.Value("code") == "0") {
            ++completions;
            EXPECT_EQ(event.Value("mergeFields"), "1");
            EXPECT_EQ(event.Value("mergeAfterSliceSize"), "1");
            EXPECT_NE(event.Value("partETags"), "[]");
            EXPECT_EQ(event.Number("members"), static_cast<std::int64_t>(c.shape.members.size()));
        }
    }
    EXPECT_EQ(registrations, 1u) << context;
    EXPECT_EQ(completions, 1u) << context;

    // The server's rebuild of every member equals its source.
    for (std::size_t i = 0; i < c.shape.members.size(); ++i) {
        const Member& member = c.shape.members[i];
        if (member.name.empty())
            continue;
        const std::string rebuilt = ReadWholeFile(
            tolv::testserver::MemberPath(server.stateFolder(), transferId, transferId, "", member.name));
        EXPECT_TRUE(rebuilt == contents[member.name]) << member.name << " " << rebuilt.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Owner, MergeShapeTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return NameOf(info.param); });

struct Fault {
    const char* name;
    std::string script;
    std::vector<std::string> options;
    std::string end;
    // The first confirmation, "<type> <code>", when one is asked.
    std::string confirm;
    std::string jobError;
};

void PrintTo(const Fault& f, std::ostream* out)
{
    *out << f.name;
}

class MergeFaultTest : public MergeUploadTest, public ::testing::WithParamInterface<Fault> {};

std::vector<Fault> Faults()
{
    return {
        {"RegistrationWaitsThenGoesOn", "getFileInfo.at=1&getFileInfo.code=7", {}, "complete", "", ""},
        {"RegistrationPathRefused",
         "getFileInfo.code=1",
         {"--answers", "no"},
         "error",
         "FileAccess 20007",
         "FileAccess 20007"},
        {"RegistrationCustomError",
         "getFileInfo.customcode=1500&getFileInfo.custommsg=m",
         {"--answers", "no"},
         "error",
         "Custom 1500",
         "Custom 1500"},
        {"RegistrationNegativeCode",
         "getFileInfo.code=-3",
         {"--answers", "no"},
         "error",
         "GetFileInfo 39997",
         "GetFileInfo 39997"},
        {"RegistrationRetriedOnce",
         "getFileInfo.at=1&getFileInfo.code=2",
         {"--answers", "retry"},
         "complete",
         "GetFileInfo 40002",
         ""},
        {"SliceMergeFailure",
         "attachFile.code=11",
         {"--answers", "no"},
         "error",
         "AttachFile 50011",
         "AttachFile 50011"},
        {"SliceUploadIdError",
         "attachFile.at=1&attachFile.code=9",
         {"--answers", "retry"},
         "complete",
         "AttachFile 50009",
         ""},
        {"SliceCustomError",
         "attachFile.customcode=1200",
         {"--answers", "no"},
         "error",
         "Custom 1200",
         "Custom 1200"},
        {"SliceCutAndRetried",
         "attachFile.at=1&attachFile.dropAfter=300",
         {"--answers", "retry"},
         "complete",
         "Curl",
         ""},
        {"CompletionWaitsThenGoesOn",
         "attachFileCompleted.at=1&attachFileCompleted.code=7",
         {},
         "complete",
         "",
         ""},
        {"CompletionEmptyKey",
         "attachFileCompleted.code=11",
         {"--answers", "no"},
         "error",
         "AttachFileCompleted 60011",
         "AttachFileCompleted 60011"},
        // The server refused the assembled record: nothing can rebuild the
        // slices, so a retry fails the job with that error.
        {"CompletionRefusedRecordFailsOnRetry",
         "attachFileCompleted.at=1&attachFileCompleted.code=2",
         {"--answers", "retry"},
         "error",
         "AttachFileCompleted 60002",
         "AttachFileCompleted 60002"},
    };
}

TEST_P(MergeFaultTest, EndsAsTheAnswerSays)
{
    const Fault& f = GetParam();
    ASSERT_TRUE(server.started());
    const std::string transferId = std::string("merge-fault-") + f.name;
    OwnerRequest request = Request(transferId, MemberFiles(5, 700, "m"), "?" + f.script);
    request.sessionCount = 2;
    request.sliceSize = 1024;
    request.retryDelay = 0;

    const OwnerReport report = owner.Run(request, f.options);
    std::string lines;
    for (const std::string& line : report.lines)
        lines += line + "\n";
    EXPECT_EQ(report.end, f.end) << lines;
    if (!f.confirm.empty()) {
        ASSERT_FALSE(report.confirms.empty()) << lines;
        EXPECT_EQ(report.confirms[0].substr(0, f.confirm.size()), f.confirm) << lines;
    } else {
        EXPECT_TRUE(report.confirms.empty()) << lines;
    }
    if (!f.jobError.empty()) {
        EXPECT_EQ(report.jobError, f.jobError) << lines;
    }
    if (f.end == "complete") {
        for (const auto& [name, content] : contents)
            EXPECT_TRUE(ReadWholeFile(tolv::testserver::MemberPath(server.stateFolder(), transferId,
                                                                   transferId, "", name)) == content)
                << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Owner, MergeFaultTest, ::testing::ValuesIn(Faults()),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
