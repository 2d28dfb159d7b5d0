// The upload verbs as the test server receives them from a job run by the
// test owner: which fields each carries and in what order, and the error
// record each server answer becomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/engine/upload/UploadOwnerSupport.h"

namespace {

using namespace tolv::test;

// Used only to work out file sizes and slice counts. It is not passed to the owner's request, so
// it has to agree with the slice size the owner's job really uses.
constexpr std::size_t kVerbSlice = 65536;

// What one run leaves behind: the owner's report, the server's records for that transfer id alone,
// and a text for failure messages.
struct VerbRun {
    OwnerReport report;
    std::vector<RecordedRequest> records;
    // One line each for the owner's output, the server's upload events and the protocol rules it
    // saw broken, in that order.
    std::string context;
};

class UploadVerbTest : public ::testing::Test {
protected:
    // A run of the files against the script; adjust changes the request.
    VerbRun RunOwner(const std::string& transferId, const std::string& script,
                     const std::vector<std::size_t>& sizes,
                     const std::function<void(OwnerRequest&)>& adjust = nullptr)
    {
        // The script travels as the query of all three URLs, so the server finds it whichever verb
        // it applies to. An empty script leaves the URLs without a question mark.
        const std::string query = script.empty() ? std::string() : "?" + script;
        OwnerRequest request;
        request.transferId = transferId;
        request.serverInfoUrl = server.NarrowUrl("/up/info" + query);
        request.transferServer = server.NarrowUrl("/up/files" + query);
        request.completedUrl = server.NarrowUrl("/up/done" + query);
        // One session and no retries keep a run predictable: no parallel slice and no repeated
        // request can hide the answer under test.
        request.sessionCount = 1;
        request.retryCount = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = "v" + std::to_string(i) + ".bin";
            // The second argument starts at 60 and differs for each file, so the files of one run
            // are not built from the same input.
            WriteWholeFile(source.file(name), PatternContent(sizes[i], static_cast<unsigned>(i + 60)));
            request.paths.push_back(source.file(name));
        }
        // Called last, so a test can override the defaults set above. The default nullptr makes an
        // empty function, which would throw if called.
        if (adjust)
            adjust(request);
        VerbRun run;
        run.report = owner.Run(request);
        // The id is compared both decoded and as sent, since a request may carry it either way. A
        // request without this transfer id is left out.
        for (const RecordedRequest& record : server.Records())
            if (record.Decoded("_transferId") == transferId || record.Field("_transferId") == transferId)
                run.records.push_back(record);
        for (const std::string& line : run.report.lines)
            run.context += line + "\n";
        for (const UploadEvent& event : server.UploadEvents())
            if (event.transferId == transferId)
                run.context += tolv::testserver::FormatEvent(event) + "\n";
        for (const UploadViolation& violation : server.UploadViolations())
            if (violation.transferId == transferId)
                run.context += "violation " + violation.rule + "\n";
        return run;
    }

    // The test framework builds a new fixture for each test, so records and files do not carry
    // over. Members are destroyed in reverse order: the owner goes before the directory and the
    // server it worked with.
    TransferTestServer server;
    TempDir source;
    TestOwner owner;
};

// The position of a part in the request, npos when absent.
std::size_t PositionOf(const RecordedRequest& record, const std::string& name)
{
    const std::vector<std::string> names = record.PartNames();
    // A name that occurs more than once counts at its first place.
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? std::string::npos : static_cast<std::size_t>(found - names.begin());
}

// The part names in the order sent, used as trace text so that a failed order check shows the
// whole request.
std::string NamesOf(const RecordedRequest& record)
{
    std::string names;
    for (const std::string& name : record.PartNames())
        names += name + " ";
    return names;
}

// Copies the matching records and keeps their order. The verb is compared in decoded form, so the
// caller passes the plain name.
std::vector<RecordedRequest> OfVerb(const std::vector<RecordedRequest>& records, const std::string& verb)
{
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& record : records)
        if (record.Decoded("_action") == verb)
            out.push_back(record);
    return out;
}

// Each name present, in this order.
void ExpectInOrder(const RecordedRequest& record, const std::vector<std::string>& names)
{
    // Only the relative order counts: other parts may stand between the names, so {"a", "c"}
    // passes for a request holding a, b, c. The comparison is strict, so listing a name twice
    // would fail.
    std::size_t previous = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t at = PositionOf(record, names[i]);
        // This ASSERT leaves only the helper; the calling test goes on with its next check.
        ASSERT_NE(at, std::string::npos) << names[i] << " missing: " << NamesOf(record);
        if (i > 0) {
            EXPECT_GT(at, previous) << names[i] << " before " << names[i - 1] << ": " << NamesOf(record);
        }
        previous = at;
    }
}

// One run covers both ways a file can travel. The 1000-byte file is below the attach limit of 4096
// and goes along with its registration, while the 131082-byte file is registered first and then
// sent in slices.
TEST_F(UploadVerbTest, AnEncryptedAttachedAndASlicedFileCarryTheirFieldsInOrder)
{
    const VerbRun run =
        RunOwner("verbs-order", "getFileInfo.uploadId=1", {1000, 2 * kVerbSlice + 10}, [](OwnerRequest& r) {
            r.encrypt = true;
            r.key = PatternContent(32, 1);
            r.iv = PatternContent(16, 2);
            r.attachFileSize = 4096;
            // These two strings are bare JSON members without outer braces, so they can be placed
            // inside the request's own objects.
            r.advanced = "\"integrity\":{\"type\":\"block\",\"mode\":\"md5\"}";
            r.more = "\"postData\":{\"pageField\":\"p\"}";
        });
    ASSERT_EQ(run.report.end, "complete") << run.context;

    const auto registrations = OfVerb(run.records, "getFileInfo");
    ASSERT_EQ(registrations.size(), 2u);
    for (const RecordedRequest& record : registrations) {
        SCOPED_TRACE(NamesOf(record));
        // "_encrypt" is left out of this shared list because its place depends on the kind of
        // file; the branches below check it.
        ExpectInOrder(record,
                      {"_action", "_tolvane", "_product", "_orig_filename", "_unique_filename", "_filesize",
                       "_folder", "_clientpath", "_compressed", "_rootPath", "_subdir", "_transferId",
                       "_slice_transfer", "_fileId", "_duplicationFile", "_empty_folder", "pageField"});
        EXPECT_EQ(PositionOf(record, "_destination"), std::string::npos);
        // The upload id comes with the reply; the first registration has none.
        EXPECT_EQ(PositionOf(record, "_uploadId"), std::string::npos);
        if (record.Decoded("_isAttachFile") == "1") {
            // The attached encrypted file: its size first, "_encrypt" moved
            // behind it, the digests last.
            ExpectInOrder(record,
                          {"pageField", "_encryptFileSize", "_encrypt", "_isAttachFile", "_crc32", "_md5"});
            // Both digest fields are sent, but the md5 mode chosen above fills only this one.
            EXPECT_FALSE(record.Decoded("_md5").empty());
            EXPECT_TRUE(record.Decoded("_crc32").empty());
        } else {
            // For the file sent in slices the flag keeps its earlier place, ahead of the transfer
            // id.
            ExpectInOrder(record, {"_encrypt", "_transferId"});
        }
    }

    const auto slices = OfVerb(run.records, "attachFile");
    // 131082 bytes are 65536 + 65536 + 10, so three slices. The attached file adds none, as its
    // content went with the registration.
    ASSERT_EQ(slices.size(), 3u);
    for (const RecordedRequest& record : slices) {
        SCOPED_TRACE(NamesOf(record));
        ExpectInOrder(record, {"_action",
                               "_tolvane",
                               "_product",
                               "_transferId",
                               "_orig_filename",
                               "_new_filename",
                               "_duplicationFile",
                               "_clientpath",
                               "_serverpath",
                               "_unique_filename",
                               "_unique_filepath",
                               "_compressed",
                               "_filesize",
                               "_folder",
                               "_rootPath",
                               "_subdir",
                               "_index",
                               "_cookie",
                               "_start_offset",
                               "_end_offset",
                               "_orig_start_offset",
                               "_encrypt",
                               "_slice_transfer",
                               "_empty_folder",
                               "_save_folder_tree",
                               "_fileId",
                               "_uploadId",
                               "_encryptFileSize",
                               "_integrity_start_offset",
                               "_integrity_end_offset",
                               "_crc32",
                               "_md5",
                               "_sha1",
                               "pageField",
                               "_presigngedUrl",
                               "_file"});
        EXPECT_EQ(PositionOf(record, "_destination"), std::string::npos);
        // The field is sent even though this run does not ask for pre-signed URLs; its value is
        // then "0".
        EXPECT_EQ(record.Decoded("_presigngedUrl"), "0");
    }

    const auto completions = OfVerb(run.records, "attachFileCompleted");
    // Only a lower bound, one completion for each file. A further one would pass, but it must
    // carry the same fields.
    ASSERT_GE(completions.size(), 2u);
    for (const RecordedRequest& record : completions) {
        SCOPED_TRACE(NamesOf(record));
        ExpectInOrder(record, {"_filepath", "_unique_filename", "_unique_filepath", "_filesize", "_fileId",
                               "_duplicationFile", "_uploadId", "_partETags", "_sliceSize", "_empty_folder"});
    }
}

// With a via URL the requests go to another address, and the real target travels in a field. The
// script is empty, so the server hands out no upload id, and neither that id nor the part tags
// that go with it may appear.
TEST_F(UploadVerbTest, ViaFilesNameTheirDestinationAndFilesWithoutUploadIdSendNone)
{
    const VerbRun run = RunOwner("verbs-via", "", {10, kVerbSlice + 1}, [this](OwnerRequest& r) {
        r.viaUrl = server.NarrowUrl("/up/via");
        r.more = "\"hideClientPath\":true";
    });
    ASSERT_EQ(run.report.end, "complete") << run.context;
    // Counts the records checked, so the loops cannot pass by finding nothing.
    std::size_t seen = 0;
    for (const char* verb : {"getFileInfo", "attachFile", "attachFileCompleted"}) {
        for (const RecordedRequest& record : OfVerb(run.records, verb)) {
            SCOPED_TRACE(std::string(verb) + ": " + NamesOf(record));
            ++seen;
            // The field holds a whole URL, so only its path is looked for.
            EXPECT_NE(record.Decoded("_destination").find("/up/files"), std::string::npos);
            EXPECT_EQ(PositionOf(record, "_uploadId"), std::string::npos);
            EXPECT_EQ(PositionOf(record, "_partETags"), std::string::npos);
            // The field may be absent from a verb; where it is present it must be empty.
            if (PositionOf(record, "_clientpath") != std::string::npos) {
                EXPECT_EQ(record.Decoded("_clientpath"), "");
            }
            // With the client path hidden the file part names the bare file.
            if (const RecordedPart* part = record.Part("_file")) {
                EXPECT_EQ(part->filename.find('/'), std::string::npos) << part->filename;
            }
        }
    }
    // Two registrations, three slices and two completions. The 10-byte file is one slice; the
    // other is one byte over a slice and needs two.
    EXPECT_GE(seen, 2u + 3u + 2u);
}

// One row of the table: a script for the server and the error the job must end with. The flags
// have defaults, so most rows give only the first three values.
struct CodeCase {
    // Becomes part of both the test's name and the transfer id, so it has to be unique and made of
    // letters and digits.
    const char* name;
    std::string script;
    // The job's error as "<type> <status>"; empty: the job completes.
    std::string jobError;
    // Makes the job ask for a verify key. The rows that set it also put the same key, "k", into
    // their script.
    bool verifyKey = false;
    // Slices go by pre-signed PUT, each confirmed.
    bool presigned = false;
};

// The test framework prints a parameter through this operator. It has to stay in the namespace of
// the type to be found.
std::ostream& operator<<(std::ostream& out, const CodeCase& c)
{
    return out << c.name;
}

// A plain code is added to a base for its step: 40000 registration, 50000 slice and slice
// confirmation, 60000 completion, 80000 verify key. So -1 at registration gives 39999, and a
// missing or unreadable code gives the base itself. HTTP statuses pass through unshifted, as does
// registration code 4. A custom code of 1001 or 1500 becomes a "Custom" error, but 5 is treated as
// plain (80005), and so is any custom code in a slice confirmation (1500 gives 51500).
const CodeCase kCodeCases[] = {
    {"RegistrationCode1", "getFileInfo.code=1", "GetFileInfo 40001"},
    {"RegistrationCode4IsBare", "getFileInfo.code=4", "GetFileInfo 4"},
    {"RegistrationCode5", "getFileInfo.code=5", "GetFileInfo 40005"},
    {"RegistrationCode8", "getFileInfo.code=8", "GetFileInfo 40008"},
    {"RegistrationCode9", "getFileInfo.code=9", "GetFileInfo 40009"},
    {"RegistrationNegative", "getFileInfo.code=-1", "GetFileInfo 39999"},
    {"Registration2000", "getFileInfo.code=2000", "GetFileInfo 42000"},
    {"RegistrationCustom", "getFileInfo.customcode=1500&getFileInfo.custommsg=m", "Custom 1500"},
    {"RegistrationHttp500", "getFileInfo.status=500", "GetFileInfo 500"},
    {"RegistrationNoCode", "getFileInfo.body=plain", "GetFileInfo 40000"},
    {"RegistrationUnreadableCode", "getFileInfo.code=12abc", "GetFileInfo 40000"},
    {"RegistrationPortNotANumber", "getFileInfo.redirectPort=70000", "GetFileInfo 40000"},
    {"RegistrationPortOfTheSecondListener", "getFileInfo.redirectPort=second", ""},
    {"SliceCode1", "attachFile.code=1", "AttachFile 50001"},
    {"SliceCode3", "attachFile.code=3", "AttachFile 50003"},
    {"SliceCode10", "attachFile.code=10", "AttachFile 50010"},
    {"SliceNegative", "attachFile.code=-5", "AttachFile 49995"},
    {"SliceCustom", "attachFile.customcode=1001", "Custom 1001"},
    {"SliceHttp404", "attachFile.status=404", "AttachFile 404"},
    {"SliceNoCode", "attachFile.body=plain", "AttachFile 50000"},
    {"SliceUnreadableCode", "attachFile.code=x", "AttachFile 50000"},
    {"CompletionCode2", "attachFileCompleted.code=2", "AttachFileCompleted 60002"},
    {"CompletionCode5", "attachFileCompleted.code=5", "AttachFileCompleted 60005"},
    {"CompletionCode6", "attachFileCompleted.code=6", "AttachFileCompleted 60006"},
    {"CompletionCode10", "attachFileCompleted.code=10", "AttachFileCompleted 60010"},
    {"CompletionCode11WithoutKey", "attachFileCompleted.code=11", "AttachFileCompleted 60011"},
    {"CompletionHttp500", "attachFileCompleted.status=500", "AttachFileCompleted 500"},
    {"CompletionNoCode", "attachFileCompleted.body=plain", "AttachFileCompleted 60000"},
    {"PutHttp403", "put.status=403", "AttachFile 403", false, true},
    {"PutRedirectIsAFailure", "put.status=302&put.location=http://127.0.0.1:1/", "AttachFile 302", false,
     true},
    {"PresignedUrlOfAnotherScheme", "attachFile.tag.file_presignedurl=ftp://127.0.0.1/x", "AttachFile 50000",
     false, true},
    {"SliceConfirmationCode5", "attachFileSliceCompleted.code=5", "AttachFile 50005", false, true},
    {"SliceConfirmationCustomIsPlain", "attachFileSliceCompleted.customcode=1500", "AttachFile 51500", false,
     true},
    {"SliceConfirmationNoCode", "attachFileSliceCompleted.body=plain", "AttachFile 50000", false, true},
    {"VerifyKeyCode5", "verifyKey=k&getVerifyKey.code=5", "VerifyKey 80005", true},
    {"VerifyKeyNegative", "verifyKey=k&getVerifyKey.code=-1", "VerifyKey 79999", true},
    {"VerifyKey2000", "verifyKey=k&getVerifyKey.code=2000", "VerifyKey 82000", true},
    {"VerifyKeyCustom", "verifyKey=k&getVerifyKey.customcode=1500", "Custom 1500", true},
    {"VerifyKeyCustomWinsOverZero", "verifyKey=k&getVerifyKey.customcode=5&getVerifyKey.tag.file_code=0",
     "VerifyKey 80005", true},
    {"VerifyKeyHttp403", "verifyKey=k&getVerifyKey.status=403", "VerifyKey 403", true},
    {"VerifyKeyNoCode", "verifyKey=k&getVerifyKey.body=plain", "VerifyKey 80000", true},
};

// Joins the fixture with the table, so each row runs as a test of its own with a new server and
// owner.
class UploadCodeTableTest : public UploadVerbTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(UploadCodeTableTest, TheServersAnswerBecomesTheJobsError)
{
    const CodeCase& c = GetParam();
    // 65541 bytes make two slices, so the file takes the sliced path and the slice and completion
    // verbs are reached as well as the registration.
    const VerbRun run =
        RunOwner(std::string("codes-") + c.name, c.script, {kVerbSlice + 5}, [&c](OwnerRequest& r) {
            // Both branches assign the same string instead of adding to it, so a row can use one
            // flag or the other, not both.
            if (c.verifyKey)
                r.more = "\"isVerifyKey\":true,\"verifyKey\":\"k\"";
            if (c.presigned)
                r.more = "\"isPresignedUrl\":true,\"isSliceTransfer\":true";
        });
    // A row without an expected error has to complete, and there is no record to compare.
    if (c.jobError.empty()) {
        EXPECT_EQ(run.report.end, "complete") << run.context;
        return;
    }
    EXPECT_EQ(run.report.end, "error") << run.context;
    // The job's error record; a start that failed before the transfer tells
    // it only in the owner's confirmation.
    std::string observed = run.report.jobError;
    // Keeps the first two words of the first confirmation: "VerifyKey 80005 text" becomes
    // "VerifyKey 80005". With fewer than two spaces the search ends in npos and the whole string
    // is kept.
    if (observed.empty() && !run.report.confirms.empty()) {
        const std::string& confirm = run.report.confirms.front();
        observed = confirm.substr(0, confirm.find(' ', confirm.find(' ') + 1));
    }
    EXPECT_EQ(observed, c.jobError) << run.context;
}

INSTANTIATE_TEST_SUITE_P(Verbs, UploadCodeTableTest, ::testing::ValuesIn(kCodeCases),
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
                             // Names each test after its row instead of its index, so a row can be
                             // selected by name and keeps that name when the table grows.
                             return std::string(info.param.name);
                         });

} // namespace
