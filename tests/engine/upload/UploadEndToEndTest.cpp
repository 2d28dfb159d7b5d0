// Whole uploads run by the test owner program against the test transfer
// server, judged by what the server holds: the order of the verbs, the
// assembled files against their sources, one successful completion per
// file and the word of uploadCompleted.
#include <gtest/gtest.h>

#include <functional>

#include "tests/engine/upload/UploadOwnerSupport.h"
#include "tests/support/TestCertificates.h"

namespace {

using namespace tolv::test;

// The slice counts expected below rest on this size: 3 * 65536 + 10 bytes make four slices, the
// last one of ten bytes.
constexpr std::size_t kUploadSlice = 65536;
// Slice size for the presigned cases, where 2 * 5 MiB + 10 bytes make three slices.
constexpr std::size_t kPresignedSlice = 5 * 1024 * 1024;

// The sizes every ordinary case sends: empty, one byte, around one slice and
// several slices with a short last one.
const std::vector<std::size_t> kSizes = {0, 1, kUploadSlice - 1, kUploadSlice, 3 * kUploadSlice + 10};

struct UploadCase {
    // Sets only what each case must have. The other members start out expecting a whole,
    // successful upload, so a case that ends otherwise has to change end, endWord and filesArrive
    // together.
    UploadCase(const char* name, std::string script) : name(name), script(std::move(script)) {}

    // Also the test's name and part of its transfer id, so it must be unique and made of letters,
    // digits or underscores. The pointer is kept as it is, which suits the literals used here.
    const char* name;
    // The server's script, the query of every URL of the request.
    std::string script;
    std::vector<std::size_t> sizes = kSizes;
    // Changes the request beyond the defaults.
    std::function<void(OwnerRequest&, const TransferTestServer&)> adjust;
    std::vector<std::string> ownerOptions;
    // The outcome the owner hears and the word uploadCompleted carries
    // (none when the job ends before its transfer).
    std::string end = "complete";
    // Empty means that no uploadCompleted may reach the server at all.
    std::string endWord = "complete";
    // Every file arrives equal to its source.
    bool filesArrive = true;
    // The first confirmation the owner answers, as "<type> <code>".
    std::string confirm;
    // Compared whole, while confirm is compared only as a prefix. Left empty, either one is not
    // checked.
    std::string jobError;
    // What the run must have exercised, judged by the server's events and
    // records of this transfer.
    std::function<void(const std::vector<UploadEvent>&, const std::vector<RecordedRequest>&)> exercised;
};

std::size_t CountEvents(const std::vector<UploadEvent>& events, const std::string& verb,
                        const std::string& name, const std::string& value)
{
    // With an empty name the value is ignored and the events of the verb are simply counted.
    std::size_t count = 0;
    for (const UploadEvent& event : events)
        if (event.verb == verb && (name.empty() || event.Value(name) == value))
            ++count;
    return count;
}

// Every getFileInfo came with its fields encrypted under that pair.
void ExpectFieldsEncryptedWith(const std::vector<RecordedRequest>& records, const std::string& pair)
{
    // Counted so that a run without a single registration fails instead of passing an empty loop.
    std::size_t registrations = 0;
    for (const RecordedRequest& record : records) {
        if (record.Decoded("_action") != "getFileInfo")
            continue;
        ++registrations;
        EXPECT_EQ(record.decryptedWith, pair);
    }
    EXPECT_GT(registrations, 0u);
}

// Lets gtest print a failing case by its name instead of as raw bytes. It has to stay in the
// namespace of UploadCase to be found.
std::ostream& operator<<(std::ostream& out, const UploadCase& c)
{
    return out << c.name;
}

// The transfer's pair, made with other pattern numbers than the metadata pair below, so that
// fields encrypted under the wrong one do not go unnoticed.
const std::string kUploadKey = PatternContent(32, 7);
const std::string kUploadIv = PatternContent(16, 8);

void Encrypt(OwnerRequest& request)
{
    request.encrypt = true;
    request.key = kUploadKey;
    request.iv = kUploadIv;
}

std::string KeyQuery(const char* side)
{
    // Starts with "&" so that it can follow other parameters. A script that begins with it has to
    // drop that character: "transfer" gives "&transferKey=...&transferIv=...", and the caller
    // takes substr(1).
    return std::string("&") + side + "Key=" + HexText(kUploadKey) + "&" + side + "Iv=" + HexText(kUploadIv);
}

const std::string kUploadMetaKey = PatternContent(32, 9);
const std::string kUploadMetaIv = PatternContent(16, 10);

// URL-safe form of a Base64 text in a query.
std::string QueryText(std::string text)
{
    // A plus in a query can be read as a space, and "=" separates names from values. So "a+b/cQ=="
    // becomes "a%2Bb%2FcQ%3D%3D". Other characters pass unchanged, including "&" and "%", which
    // makes this fit for Base64 only.
    std::string out;
    for (char c : text) {
        if (c == '+')
            out += "%2B";
        else if (c == '/')
            out += "%2F";
        else if (c == '=')
            out += "%3D";
        else
            out += c;
    }
    return out;
}

std::string MetaKeyScript()
{
    // The same pair goes in twice, as Base64 under the getServerInfo names and as hex under the
    // plain ones. Both forms must come from the same constants. Hex has no character that needs
    // escaping.
    return "getServerInfo.metaKey=" + QueryText(Base64Of(kUploadMetaKey)) +
           "&getServerInfo.metaIv=" + QueryText(Base64Of(kUploadMetaIv)) +
           "&metaKey=" + HexText(kUploadMetaKey) + "&metaIv=" + HexText(kUploadMetaIv);
}

std::vector<UploadCase> UploadCases()
{
    std::vector<UploadCase> cases;
    // The defaults alone, with files of 0, 1, 65535, 65536 and 196618 bytes.
    cases.emplace_back("SeveralFilesOnFourSessions", "");
    {
        UploadCase c{"OneSession", ""};
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) { r.sessionCount = 1; };
        cases.push_back(c);
    }
    {
        UploadCase c{"SmallFilesAttachedToTheirRegistration", ""};
        // The limit lies between 65536 and 196618, so it parts the four small files from the large
        // one.
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) { r.attachFileSize = 100000; };
        // The four files of at most one slice go whole with their
        // registration; only the last one is sliced.
        c.exercised = [](const std::vector<UploadEvent>& events, const std::vector<RecordedRequest>&) {
            std::size_t attached = 0;
            for (const UploadEvent& event : events)
                attached += event.verb == "getFileInfo" && !event.Value("attached").empty();
            EXPECT_EQ(attached, 4u);
            // These are the slices of the 196618-byte file: three full ones and one of ten bytes.
            EXPECT_EQ(CountEvents(events, "attachFile", "", ""), 4u);
        };
        cases.push_back(c);
    }
    {
        UploadCase c{"Encrypted", ""};
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) { Encrypt(r); };
        cases.push_back(c);
    }
    {
        UploadCase c{"EncryptedWithAttachedSmallFiles", ""};
        // Combines both settings and is judged only by the common checks, the arrived contents
        // above all.
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) {
            Encrypt(r);
            r.attachFileSize = 100000;
        };
        cases.push_back(c);
    }
    {
        UploadCase c{"MetadataVersion1", KeyQuery("transfer").substr(1)};
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) {
            Encrypt(r);
            r.more = "\"encryptMetaData\":true";
        };
        c.exercised = [](const std::vector<UploadEvent>&, const std::vector<RecordedRequest>& records) {
            // Only version 1 is switched on, so the fields must come under the transfer's own
            // pair, the one the script gives the server.
            ExpectFieldsEncryptedWith(records, "transfer");
        };
        cases.push_back(c);
    }
    {
        UploadCase c{"MetadataVersion2", MetaKeyScript()};
        // The request is given no key here. The pair for the fields is found only in the script's
        // getServerInfo values.
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) {
            r.more = "\"encryptMetaData\":true,\"encryptMetaDataV2\":true";
        };
        c.exercised = [](const std::vector<UploadEvent>&, const std::vector<RecordedRequest>& records) {
            ExpectFieldsEncryptedWith(records, "meta");
        };
        cases.push_back(c);
    }
    {
        UploadCase c{"VerifyKeyRight", "verifyKey=k-right"};
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) {
            r.more = "\"isVerifyKey\":true,\"verifyKey\":\"k-right\"";
        };
        c.exercised = [](const std::vector<UploadEvent>& events, const std::vector<RecordedRequest>&) {
            // Exactly one event, so the key is asked about once for the transfer and not once per
            // file.
            EXPECT_EQ(CountEvents(events, "getVerifyKey", "right", "1"), 1u);
        };
        cases.push_back(c);
    }
    {
        UploadCase c{"VerifyKeyWrong", "verifyKey=k-right"};
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) {
            r.more = "\"isVerifyKey\":true,\"verifyKey\":\"k-wrong\"";
        };
        c.end = "error";
        // The job ends at the key check, before its transfer, so the server must not hear
        // uploadCompleted.
        c.endWord = "";
        c.filesArrive = false;
        c.confirm = "VerifyKey 80001";
        cases.push_back(c);
    }
    {
        // With an upload id the completion names every part by its ETag: the
        // file of four slices, sent on four sessions, lists four parts, and
        // the server holds the list against the parts it answered.
        UploadCase c{"PartListWithAnUploadId", "getFileInfo.uploadId=1"};
        c.exercised = [](const std::vector<UploadEvent>&, const std::vector<RecordedRequest>& records) {
            std::size_t fourParts = 0;
            for (const RecordedRequest& record : records)
                if (record.Decoded("_action") == "attachFileCompleted" &&
                    record.Decoded("_partETags").find("{\"index\":4,") != std::string::npos)
                    ++fourParts;
            EXPECT_EQ(fourParts, 1u);
        };
        cases.push_back(c);
    }
    {
        UploadCase c{"PresignedWithSliceTransfer", ""};
        c.sizes = {1, kPresignedSlice, 2 * kPresignedSlice + 10};
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) {
            r.more = "\"isPresignedUrl\":true,\"isSliceTransfer\":true";
        };
        // 1 + 1 + 3 slices of 5 MiB, each PUT to its signed URL.
        c.exercised = [](const std::vector<UploadEvent>& events, const std::vector<RecordedRequest>&) {
            EXPECT_EQ(CountEvents(events, "put", "signed", "1"), 5u);
        };
        cases.push_back(c);
    }
    {
        UploadCase c{"PresignedWithoutSliceTransfer", ""};
        c.sizes = {1, 2 * kPresignedSlice + 10};
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) { r.more = "\"isPresignedUrl\":true"; };
        c.exercised = [](const std::vector<UploadEvent>& events, const std::vector<RecordedRequest>&) {
            // Without the slice option the large file still goes in slices: 1 PUT for the one-byte
            // file and 3 for the other.
            EXPECT_EQ(CountEvents(events, "put", "signed", "1"), 4u);
        };
        cases.push_back(c);
    }
    {
        UploadCase c{"CustomErrorWithCancelOnRegistration",
                     "getFileInfo.customcode=1001&getFileInfo.custommsg=stop&getFileInfo.cancel=true"};
        // A cancel answered to the registration ends the job as cancelled, and uploadCompleted
        // still carries that word.
        c.end = "cancel";
        c.endWord = "cancel";
        c.filesArrive = false;
        cases.push_back(c);
    }
    {
        UploadCase c{"CustomErrorWithCancelOnCompletion",
                     "attachFileCompleted.customcode=1001&attachFileCompleted.custommsg=stop&"
                     "attachFileCompleted.cancel=true"};
        // A single file, so the scripted answer meets the only completion there is.
        c.sizes = {3 * kUploadSlice + 10};
        // The same cancel flag answered to a completion is expected to end in a pause, unlike the
        // one on registration above.
        c.end = "pause";
        c.endWord = "pause";
        c.filesArrive = false;
        cases.push_back(c);
    }
    {
        UploadCase c{"ViaServerWaitsThenAccepts", "getFileInfo.at=1&getFileInfo.code=7"};
        c.adjust = [](OwnerRequest& r, const TransferTestServer& server) {
            // Given without a query, because the test appends the script to this URL without
            // looking for one.
            r.viaUrl = server.NarrowUrl("/up/via");
        };
        // The first registration is told to wait and is sent again; every
        // registration goes by the via server and names the destination.
        c.exercised = [](const std::vector<UploadEvent>& events,
                         const std::vector<RecordedRequest>& records) {
            EXPECT_EQ(CountEvents(events, "getFileInfo", "scripted", "1"), 1u);
            std::size_t registrations = 0;
            for (const RecordedRequest& record : records) {
                if (record.Decoded("_action") != "getFileInfo")
                    continue;
                ++registrations;
                EXPECT_EQ(record.path, "/up/via");
                EXPECT_NE(record.Decoded("_destination").find("/up/files"), std::string::npos);
            }
            // Five files and the one registration sent again make six.
            EXPECT_EQ(registrations, kSizes.size() + 1);
        };
        cases.push_back(c);
    }
    {
        UploadCase c{"ServerInfoAnswers500", "getServerInfo.status=500"};
        c.end = "error";
        // The failure comes before the transfer, so no uploadCompleted is expected, only the
        // confirmation with the status.
        c.endWord = "";
        c.filesArrive = false;
        c.confirm = "GetServerInfo 500";
        cases.push_back(c);
    }
    {
        UploadCase c{"NoServerInfoUrl", ""};
        // The upload is expected to complete without asking for server info at all.
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) { r.serverInfoUrl.clear(); };
        cases.push_back(c);
    }
    {
        UploadCase c{"FileLimit", ""};
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) { r.more = "\"maxFileCount\":2"; };
        c.end = "error";
        // Five files exceed the limit of two. Unlike the failures before the transfer, this one is
        // still reported to the server by uploadCompleted.
        c.endWord = "error";
        c.filesArrive = false;
        c.jobError = "License 100013";
        cases.push_back(c);
    }
    {
        UploadCase c{"OverHttps", ""};
        // Replaces all three addresses. The script is empty here, so no query is lost with the old
        // ones.
        c.adjust = [](OwnerRequest& r, const TransferTestServer& server) {
            r.serverInfoUrl = server.NarrowUrl("/up/info", true);
            r.transferServer = server.NarrowUrl("/up/files", true);
            r.completedUrl = server.NarrowUrl("/up/done", true);
        };
        cases.push_back(c);
    }
    {
        UploadCase c{"DropsAndServerErrorsAreRetried",
                     "attachFile.at=2,5&attachFile.dropAfter=1000&getFileInfo.at=2&getFileInfo.status=503"
                     "&attachFileCompleted.at=1&attachFileCompleted.noreply=1"};
        // Every slice is longer than the bytes after which the server drops
        // the connection: a drop never leaves the slice whole on the server.
        c.sizes = {4 * kUploadSlice, 3 * kUploadSlice + 2000};
        c.ownerOptions = {"--otherwise", "retry"};
        c.exercised = [](const std::vector<UploadEvent>& events, const std::vector<RecordedRequest>&) {
            // One broken slice for each of the two scripted positions, the second and the fifth
            // attachFile.
            EXPECT_EQ(CountEvents(events, "attachFile", "broken", "1"), 2u);
            // At least one rather than exactly one, which leaves room for a completion that is
            // sent more than once.
            EXPECT_GE(CountEvents(events, "attachFileCompleted", "scripted", "1"), 1u);
        };
        cases.push_back(c);
    }
    {
        UploadCase c{"EncryptedDropsAreRetried", "attachFile.at=3&attachFile.dropAfter=5000"};
        // The shortest slice has 6000 bytes, more than the 5000 after which the connection is
        // dropped, so here too a drop leaves the slice incomplete.
        c.sizes = {4 * kUploadSlice, 2 * kUploadSlice + 6000};
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) { Encrypt(r); };
        c.ownerOptions = {"--otherwise", "retry"};
        c.exercised = [](const std::vector<UploadEvent>& events, const std::vector<RecordedRequest>&) {
            EXPECT_EQ(CountEvents(events, "attachFile", "broken", "1"), 1u);
        };
        cases.push_back(c);
    }
    {
        UploadCase c{"PausedMidTransfer", ""};
        // Sixteen slices on a single session leave plenty to send when the stop comes, so the job
        // cannot finish first.
        c.sizes = {8 * kUploadSlice, 8 * kUploadSlice};
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) { r.sessionCount = 1; };
        c.ownerOptions = {"--stop", "pause@2"};
        c.end = "pause";
        c.endWord = "pause";
        c.filesArrive = false;
        cases.push_back(c);
    }
    {
        UploadCase c{"CancelledMidTransfer", ""};
        // The same load as for the pause. Only the stop asked for and the words expected differ.
        c.sizes = {8 * kUploadSlice, 8 * kUploadSlice};
        c.adjust = [](OwnerRequest& r, const TransferTestServer&) { r.sessionCount = 1; };
        c.ownerOptions = {"--stop", "cancel@2"};
        c.end = "cancel";
        c.endWord = "cancel";
        c.filesArrive = false;
        cases.push_back(c);
    }
    return cases;
}

class UploadEndToEndTest : public ::testing::TestWithParam<UploadCase> {
protected:
    // Declared first, so the variable is set before the server and the owner are constructed and
    // is restored only after both are gone.
    ScopedEnv trusted{"SSL_CERT_FILE", TestCa().caFile};
    TransferTestServer server;
    TempDir source;
    TestOwner owner;
};

TEST_P(UploadEndToEndTest, RunsWholeAsTheServerSees)
{
    const UploadCase& c = GetParam();
    ASSERT_TRUE(server.started());
    // Every URL carries the whole script, so a case need not know which address a verb is sent to.
    // An empty script adds no "?" either.
    const std::string query = c.script.empty() ? std::string() : "?" + c.script;
    OwnerRequest request;
    // Differs for each case. The verdict, the events and the output files are all looked up by it.
    request.transferId = std::string("e2e-") + c.name;
    request.serverInfoUrl = server.NarrowUrl("/up/info" + query);
    request.transferServer = server.NarrowUrl("/up/files" + query);
    request.completedUrl = server.NarrowUrl("/up/done" + query);
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        // For example "f4-196618.bin". The index keeps names apart when sizes are equal, as in the
        // two cases stopped midway.
        const std::string name = "f" + std::to_string(i) + "-" + std::to_string(c.sizes[i]) + ".bin";
        // Each file gets its own pattern number, so contents that end up under the wrong file do
        // not compare equal.
        contents.push_back(PatternContent(c.sizes[i], static_cast<unsigned>(i + 1)));
        WriteWholeFile(source.file(name), contents.back());
        request.paths.push_back(source.file(name));
    }
    // Runs after the defaults are filled in, so a case can replace any of them, and before the
    // script is added again below.
    if (c.adjust)
        c.adjust(request, server);
    if (!query.empty()) {
        // A case may have put in a URL without the script. The search for "?" keeps it from being
        // added twice, and an empty URL stays empty, since a lone query would no longer count as
        // none.
        if (!request.serverInfoUrl.empty() && request.serverInfoUrl.find('?') == std::string::npos)
            request.serverInfoUrl += query;
        if (request.transferServer.find('?') == std::string::npos)
            request.transferServer += query;
        if (!request.viaUrl.empty())
            request.viaUrl += query;
        if (request.completedUrl.find('?') == std::string::npos)
            request.completedUrl += query;
    }

    const OwnerReport report = owner.Run(request, c.ownerOptions);
    // The owner's lines and the server's verdict go with each failure, so that both sides of the
    // run can be read together.
    std::string lines;
    for (const std::string& line : report.lines)
        lines += line + "\n";
    const ServerVerdict verdict = JudgeServer(server, request.transferId);
    const std::string context = lines + Describe(verdict);

    EXPECT_EQ(report.end, c.end) << context;
    EXPECT_TRUE(verdict.violations.empty()) << context;
    // Holds for the retry cases too: a slice the server already has whole must not be sent again
    // after a drop.
    EXPECT_EQ(verdict.resentCompleteSlices, 0) << context;
    if (c.endWord.empty()) {
        EXPECT_TRUE(verdict.endWords.empty()) << context;
    } else {
        // Compares the whole list, so a second uploadCompleted fails even when it carries the
        // right word.
        EXPECT_EQ(verdict.endWords, std::vector<std::string>{c.endWord}) << context;
    }
    if (!c.confirm.empty()) {
        // Must stop the test here, as the next line reads the first element.
        ASSERT_FALSE(report.confirms.empty()) << context;
        // Only the type and code are compared. Whatever text the owner reports after them is free
        // to change.
        EXPECT_EQ(report.confirms[0].substr(0, c.confirm.size()), c.confirm) << context;
    }
    if (!c.jobError.empty()) {
        EXPECT_EQ(report.jobError, c.jobError) << context;
    }
    if (c.exercised) {
        // Events are narrowed to this transfer. The records go in unfiltered, which is enough
        // because each test has a server of its own.
        std::vector<UploadEvent> events;
        for (const UploadEvent& event : server.UploadEvents())
            if (event.transferId == request.transferId)
                events.push_back(event);
        SCOPED_TRACE(context);
        c.exercised(events, server.Records());
    }
    // A job that was stopped or failed may have delivered some files and not others, so nothing is
    // asked of them.
    if (!c.filesArrive)
        return;
    EXPECT_EQ(report.files, c.sizes.size()) << context;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        const std::string name = "f" + std::to_string(i) + "-" + std::to_string(c.sizes[i]) + ".bin";
        SCOPED_TRACE(name);
        // The server keeps its output by file id, so the name has to be turned into an id first.
        // Without the assertion below, a file that never registered would lead to reading past the
        // map's end.
        const auto id = verdict.fileIdsByName.find(name);
        ASSERT_NE(id, verdict.fileIdsByName.end()) << context;
        // A file without any completion counts as 0 and fails the comparison, where at() alone
        // would throw.
        EXPECT_EQ(verdict.completions.count(id->second) ? verdict.completions.at(id->second) : 0, 1)
            << context;
        // Compared inside EXPECT_TRUE so that a mismatch does not print both contents, which can
        // exceed 10 MiB.
        EXPECT_TRUE(ReadWholeFile(server.UploadOutput(request.transferId, id->second)) == contents[i])
            << context;
    }
}

INSTANTIATE_TEST_SUITE_P(Owner, UploadEndToEndTest, ::testing::ValuesIn(UploadCases()),
                         [](const ::testing::TestParamInfo<UploadCase>& info) {
                             // Without this the tests would be numbered, and adding a case in the
                             // middle would rename those after it.
                             return std::string(info.param.name);
                         });

} // namespace
