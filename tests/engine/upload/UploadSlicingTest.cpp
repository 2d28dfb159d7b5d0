// How an upload file is cut into slices, restored from the server's resume
// description and encrypted slice by slice, checked on the schedule object of
// a real job (no worker runs) and, for the cipher, against OpenSSL.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <tuple>

#include <boost/filesystem.hpp>

#include "common/settings/DuplicationFile.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/job/WorkQueues.h"
#include "engine/upload/UploadEncryptAhead.h"
#include "engine/upload/UploadEncryptSlice.h"
#include "engine/upload/UploadManagerThread.h"
#include "engine/upload/UploadScheduleThread.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/engine/upload/UploadOwnerSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace tolv::test;

// Calls the schedule object and the slice encryptor directly, so that each slice boundary, counter
// and cipher byte can be compared with a literal or with OpenSSL's output. The resume, budget and
// cut tables drive CUploadScheduleThread through ScheduleFixture, whose job only lends its
// counters. The encryption tests call CUploadEncryptSlice through EncryptFixture, with or without
// a CUploadEncryptAhead pool that prepares later slices. In both halves the file object carries
// the progress from call to call, and the test marks a slice as created before it asks for the
// next one. The slice size of 100 keeps the expected offsets easy to check by hand.
constexpr std::uint64_t kSlicingSlice = 100;
// The job's counters start here, so that a debit shows.
constexpr std::uint64_t kJobBytes = 1000000;

struct SliceView {
    std::uint64_t start;
    // Inclusive, so a 100-byte slice at 0 ends at 99. A one-byte file and an empty one both show
    // as 0-0.
    std::uint64_t end;
    std::int64_t held;
    bool completed;

    // Lets EXPECT_EQ compare whole vectors, so a missing, extra or reordered slice fails as
    // clearly as a wrong offset.
    bool operator==(const SliceView& other) const
    {
        return start == other.start && end == other.end && held == other.held && completed == other.completed;
    }
};

std::ostream& operator<<(std::ostream& out, const SliceView& s)
{
    return out << "[" << s.start << "-" << s.end << " held " << s.held << (s.completed ? " complete" : "")
               << "]";
}

// Keeps the file's own index order; the expected vectors in the tables have to list slices in that
// order too.
std::vector<SliceView> SlicesOf(const CTransferFileInfo& file)
{
    std::vector<SliceView> slices;
    for (std::int32_t i = 0; i < file.GetFileSliceCount(); ++i) {
        const auto slice = file.GetFileSliceFromIndex(i);
        slices.push_back({slice->GetTransferStartOffset(), slice->GetTransferEndOffset(),
                          slice->GetTotalTransferBytes(), slice->IsTransferCompleted()});
    }
    return slices;
}

// A job and its schedule object, without workers.
class ScheduleFixture {
public:
    // Members are built in declaration order: the schedule comes last because it takes the
    // addresses of job and queue, and it is destroyed first for the same reason.
    explicit ScheduleFixture(const std::string& transferId = "slicing-1", int duplication = 0)
        : settings(JobSettings(transferId)), list(std::make_shared<CFileInfoList>()),
          job(NoJobOwner(), settings, list, CSpeedCheckData(), nullptr),
          schedule(&job, settings, list, &queue)
    {
        // Set after the schedule object was built, so the policy rows work only if
        // LoadResumeFile() reads the policy from the shared settings when it is called.
        settings->SetDuplicationFile(static_cast<eDuplicationFile>(duplication));
        job.IncTransferTotalBytes(kJobBytes);
    }

    // The subtraction is unsigned and may wrap; the cast turns it back into a signed change. A
    // total of 999930 gives -70.
    std::int64_t JobDelta()
    {
        return static_cast<std::int64_t>(job.GetTransferStatus()->GetTransferTotalBytes() - kJobBytes);
    }

    std::shared_ptr<CPropertyDataBase> settings;
    std::shared_ptr<CFileInfoList> list;
    CUploadManagerThread job;
    CTransferQueue queue;
    CUploadScheduleThread schedule;
};

std::shared_ptr<CUploadFileInfo> FileOf(std::uint64_t size, std::uint64_t sliceSize = kSlicingSlice)
{
    auto file = UploadFile("f.bin", size);
    // Slice starts are multiples of this size, so it must be set before a resume description is
    // loaded or a slice is cut.
    file->SetSliceSize(static_cast<std::int64_t>(sliceSize));
    // As the registration's reply leaves a file that may resume.
    file->SetNewTransfer(false);
    return file;
}

// ---- resume descriptions ----

struct UploadResumeCase {
    const char* name;
    std::uint64_t size;
    std::wstring description;
    // Cast to eDuplicationFile by the fixture. The rows use 0 and 2, where 2 is the relay policy:
    // it accepts an empty description or a record of another size and starts with no slices.
    int duplication;
    // What LoadResumeFile() returns. True does not mean that something was restored: several rows
    // expect true with an empty slice list.
    bool result;
    std::vector<SliceView> slices;
    // Bytes the file (and the job) count as sent afterwards.
    std::int64_t held;
};

std::ostream& operator<<(std::ostream& out, const UploadResumeCase& c)
{
    return out << c.name;
}

// Plain concatenation without JSON escaping, so ids and names must not contain quotes or
// backslashes.
std::wstring SliceRecord(const std::string& transferId, const std::string& name, std::uint64_t size,
                         const std::string& slices)
{
    return Utf8ToWide("{\"transferId\":\"" + transferId + "\",\"fileName\":\"" + name +
                      "\",\"fileSize\":" + std::to_string(size) + ",\"fileSliceList\":[" + slices + "]}");
}

// Takes the values as given and does not check them against each other, so that a row can describe
// a contradictory slice, such as start 100 with end 5.
std::string RecordSlice(std::uint64_t start, std::uint64_t end, std::uint64_t held, bool completed)
{
    return "{\"transferStartOffset\":" + std::to_string(start) +
           ",\"transferEndOffset\":" + std::to_string(end) +
           ",\"totalTransferBytes\":" + std::to_string(held) +
           ",\"transferCompleted\":" + (completed ? "true" : "false") + "}";
}

// A 350-byte file has the slices 0-99, 100-199, 200-299 and 300-349. In the first row 100 + 40 +
// 50 bytes are held, which gives 190, and the recorded end 5 becomes 199. A part starts at (number
// - 1) * 100: part 4 starts at 300 and is 50 bytes long, so a claim of 51 counts as nothing held,
// while part 5 would start at 400, past the end, and is dropped. A claim that is too large keeps
// the slice but resets it to 0 bytes, not completed.
const UploadResumeCase kResumeCases[] = {
    // Record form: the ends follow the slice size, whatever the record says.
    {"RecordOfCompleteAndPartSlices",
     350,
     SliceRecord("slicing-1", "f.bin", 350,
                 RecordSlice(0, 99, 100, true) + "," + RecordSlice(100, 5, 40, false) + "," +
                     RecordSlice(300, 349, 50, true)),
     0,
     true,
     {{0, 99, 100, true}, {100, 199, 40, false}, {300, 349, 50, true}},
     190},
    {"RecordSizeOffByOne",
     350,
     SliceRecord("slicing-1", "f.bin", 351, RecordSlice(0, 99, 100, true)),
     0,
     false,
     {},
     0},
    {"RecordSizeOffByOneWithRelayPolicy",
     350,
     SliceRecord("slicing-1", "f.bin", 351, RecordSlice(0, 99, 100, true)),
     2,
     true,
     {},
     0},
    {"RecordOfAnotherTransfer",
     350,
     SliceRecord("other", "f.bin", 350, RecordSlice(0, 99, 100, true)),
     0,
     false,
     {},
     0},
    {"RecordOfAnotherName",
     350,
     SliceRecord("slicing-1", "g.bin", 350, RecordSlice(0, 99, 100, true)),
     0,
     false,
     {},
     0},
    {"RecordSliceBeyondTheFileDropped",
     350,
     SliceRecord("slicing-1", "f.bin", 350,
                 RecordSlice(0, 99, 100, true) + "," + RecordSlice(400, 499, 100, true)),
     0,
     true,
     {{0, 99, 100, true}},
     100},
    {"RecordSliceClaimingMoreThanItsLengthIsNotSent",
     350,
     SliceRecord("slicing-1", "f.bin", 350, RecordSlice(100, 199, 150, true)),
     0,
     true,
     {{100, 199, 0, false}},
     0},
    {"RecordLaterEntryForAStartDoesNotReplace",
     350,
     SliceRecord("slicing-1", "f.bin", 350,
                 RecordSlice(100, 199, 30, false) + "," + RecordSlice(100, 199, 100, true)),
     0,
     true,
     {{100, 199, 30, false}},
     30},
    {"RecordOfAnEmptyFile",
     0,
     SliceRecord("slicing-1", "f.bin", 0, RecordSlice(0, 0, 0, true)),
     0,
     true,
     {{0, 0, 0, true}},
     0},
    {"RecordWithoutSliceList",
     350,
     Utf8ToWide("{\"transferId\":\"slicing-1\",\"fileName\":\"f.bin\",\"fileSize\":350}"),
     0,
     true,
     {},
     0},
    // Part list form: a part's start follows from its number.
    {"PartsWithShortLastPart",
     350,
     L"[{\"partNum\":1,\"eTag\":\"e1\",\"size\":100},{\"partNum\":2,\"eTag\":\"e2\",\"size\":60},"
     L"{\"partNum\":4,\"eTag\":\"e4\",\"size\":50}]",
     0,
     true,
     {{0, 99, 100, true}, {100, 199, 60, false}, {300, 349, 50, true}},
     210},
    {"PartsNumberZeroNegativeAndHugeDropped",
     350,
     L"[{\"partNum\":0,\"size\":100},{\"partNum\":-3,\"size\":100},{\"partNum\":2147483647,\"size\":100},"
     L"{\"partNum\":5,\"size\":100},{\"partNum\":3,\"eTag\":\"e3\",\"size\":100}]",
     0,
     true,
     {{200, 299, 100, true}},
     100},
    {"PartsClaimingMoreThanTheirLength",
     350,
     L"[{\"partNum\":4,\"size\":51}]",
     0,
     true,
     {{300, 349, 0, false}},
     0},
    {"PartsAllOfAnExactMultiple",
     300,
     L"[{\"partNum\":1,\"size\":100},{\"partNum\":2,\"size\":100},{\"partNum\":3,\"size\":100}]",
     0,
     true,
     {{0, 99, 100, true}, {100, 199, 100, true}, {200, 299, 100, true}},
     300},
    // An empty file's part is one byte long by its offsets, so a part of
    // size 0 does not complete it: the empty slice is sent.
    {"PartsOfAnEmptyFile",
     0,
     L"[{\"partNum\":1,\"size\":0},{\"partNum\":2,\"size\":0}]",
     0,
     true,
     {{0, 0, 0, false}},
     0},
    // Entries that are no objects count as part 0; a number in a text is
    // read as the number; a negative size as none held.
    {"PartsOfAnyShapeTakeDefaults",
     350,
     L"[1,\"x\",{\"partNum\":\"2\"},{\"partNum\":1,\"size\":-5}]",
     0,
     true,
     {{0, 99, 0, false}, {100, 199, 0, false}},
     0},
    {"Unparsable", 350, L"{\"fileSliceList\":[", 0, false, {}, 0},
    {"UnparsableWithRelayPolicy", 350, L"[{", 2, false, {}, 0},
    {"EmptyWithRelayPolicy", 350, L"", 2, true, {}, 0},
    {"EmptyWithOtherPolicy", 350, L"", 0, false, {}, 0},
    {"ScalarReadAsARecordWithoutMembers", 350, L"42", 2, true, {}, 0},
};

class UploadResumeTableTest : public ::testing::TestWithParam<UploadResumeCase> {};

// The held bytes are checked in three places, slices, file and job, because the restore must
// credit them all alike; a rejected description must leave the counters at their starting values.
TEST_P(UploadResumeTableTest, RestoresWhatTheServerHolds)
{
    const UploadResumeCase& c = GetParam();
    ScheduleFixture fixture("slicing-1", c.duplication);
    const auto file = FileOf(c.size);
    EXPECT_EQ(fixture.schedule.LoadResumeFile(file, c.description), c.result);
    EXPECT_EQ(SlicesOf(*file), c.slices);
    EXPECT_EQ(static_cast<std::int64_t>(file->GetTransferBytes()), c.held);
    EXPECT_EQ(fixture.JobDelta(), c.held);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, UploadResumeTableTest, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<UploadResumeCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- the slice budget ----

struct UploadBudgetCase {
    const char* name;
    std::vector<std::uint64_t> sizes; // the job's files
    std::int64_t sliceSize;
    int slicesAhead;
};

std::ostream& operator<<(std::ostream& out, const UploadBudgetCase& c)
{
    return out << c.name;
}

constexpr std::uint64_t kKiB = 1024;
constexpr std::int64_t kTenMiBSlice = 10 * 1024 * 1024;

// The average file size decides: 2 MiB and 0 average exactly 1 MiB, which still counts as small,
// while 100 MiB and 16 KiB average about 50 MiB. Small files alone are not enough: 512 KiB files
// cut into 256 KiB slices get 2, as each already yields several slices. An empty list also gets 2.
const UploadBudgetCase kBudgetCases[] = {
    {"SmallFiles", {16 * kKiB, 16 * kKiB, 16 * kKiB}, kTenMiBSlice, 4},
    {"EmptyFiles", {0, 0}, kTenMiBSlice, 4},
    {"AMegabyteOnAverage", {2 * 1024 * kKiB, 0}, kTenMiBSlice, 4},
    {"LargeFiles", {100 * 1024 * kKiB, 16 * kKiB}, kTenMiBSlice, 2},
    {"FilesOfSeveralSlices", {512 * kKiB, 512 * kKiB}, 256 * static_cast<std::int64_t>(kKiB), 2},
    {"NoFiles", {}, kTenMiBSlice, 2},
};

class UploadBudgetTableTest : public ::testing::TestWithParam<UploadBudgetCase> {};

TEST_P(UploadBudgetTableTest, KeepsFourSlicesPerSessionAheadOnlyForSmallFiles)
{
    const UploadBudgetCase& c = GetParam();
    const auto settings = JobSettings("budget-1");
    const auto list = std::make_shared<CFileInfoList>();
    // Distinct names and an asserted insert, since a file that was refused would silently change
    // the average.
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
        ASSERT_TRUE(list->InsertFileInfo(UploadFile("f" + std::to_string(i), c.sizes[i])));
    CUploadManagerThread job(NoJobOwner(), settings, list, CSpeedCheckData(), nullptr);
    CTransferQueue queue;
    // The schedule object weighs the files it was made with.
    const CUploadScheduleThread schedule(&job, settings, list, &queue);
    EXPECT_EQ(schedule.SlicesAheadPerSession(c.sliceSize), c.slicesAhead);
}

INSTANTIATE_TEST_SUITE_P(Jobs, UploadBudgetTableTest, ::testing::ValuesIn(kBudgetCases),
                         [](const ::testing::TestParamInfo<UploadBudgetCase>& info) {
                             return std::string(info.param.name);
                         });

// Loading replaces the old state instead of adding to it. The 70 bytes counted before are taken
// off and the 100 of part 2 put on, so file and job end at 100; without the debit they would show
// 170.
TEST(UploadResumeTest, ReplacesWhatTheFileHeldAndDebitsIt)
{
    ScheduleFixture fixture;
    const auto file = FileOf(350);
    auto earlier = std::make_shared<CFileSlice>();
    earlier->SetTransferStartOffset(0);
    earlier->SetTransferEndOffset(99);
    earlier->SetTotalTransferBytes(70);
    file->InsertFileSlices(earlier);
    // File and job are raised by hand to match the slice, the state a partly sent file has. All
    // three must agree, or the debit would not bring the counters back to their start.
    file->IncTransferBytes(70);
    fixture.job.IncTransferTotalBytes(70);

    EXPECT_TRUE(fixture.schedule.LoadResumeFile(file, L"[{\"partNum\":2,\"eTag\":\"e2\",\"size\":100}]"));
    EXPECT_EQ(SlicesOf(*file), (std::vector<SliceView>{{100, 199, 100, true}}));
    EXPECT_EQ(file->GetTransferBytes(), 100u);
    EXPECT_EQ(fixture.JobDelta(), 100);
    // Only a complete part is named at the completion.
    EXPECT_NE(file->GetPartETags().find(L"e2"), std::wstring::npos);
}

// The new-transfer flag outweighs a valid part list: the call returns false, drops the slice
// restored before and takes its 100 bytes off file and job again.
TEST(UploadResumeTest, ANewTransferForgetsEverySliceEvenWithParts)
{
    ScheduleFixture fixture;
    const auto file = FileOf(350);
    EXPECT_TRUE(fixture.schedule.LoadResumeFile(file, L"[{\"partNum\":1,\"size\":100}]"));
    file->SetNewTransfer(true);
    EXPECT_FALSE(fixture.schedule.LoadResumeFile(file, L"[{\"partNum\":2,\"size\":100}]"));
    EXPECT_TRUE(SlicesOf(*file).empty());
    EXPECT_EQ(file->GetTransferBytes(), 0u);
    EXPECT_EQ(fixture.JobDelta(), 0);
}

TEST(UploadResumeTest, ALongPartListIsRestoredWhole)
{
    // Every other part of a 20,000-part file: the restore stays near-linear
    // (one by one it took seconds) and keeps each part.
    ScheduleFixture fixture;
    // Must be even. The loop below counts down by two in an unsigned type: from 20000 it passes 2
    // and stops at 0, but from an odd count it would step from 1 to a huge value and go on.
    const std::uint64_t parts = 20000;
    const auto file = FileOf(parts * kSlicingSlice);
    std::wstring list = L"[";
    // Parts are listed from the highest number down, the reverse of their order in the file, so
    // the restore cannot rely on a sorted list.
    for (std::uint64_t n = parts; n >= 1; n -= 2)
        list +=
            (n == parts ? L"" : L",") + Utf8ToWide("{\"partNum\":" + std::to_string(n) + ",\"size\":100}");
    list += L"]";
    EXPECT_TRUE(fixture.schedule.LoadResumeFile(file, list));
    // 10000 parts of 100 bytes, which makes 1000000 bytes held of the file's 2000000.
    EXPECT_EQ(file->GetFileSliceCount(), static_cast<std::int32_t>(parts / 2));
    EXPECT_EQ(file->GetTransferBytes(), parts / 2 * kSlicingSlice);
}

// ---- cutting slices ----

struct CutCase {
    const char* name;
    std::uint64_t size;
    // Parts the server holds before the cut ("" for none).
    std::wstring parts;
    // The slices handed out in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cut;
};

std::ostream& operator<<(std::ostream& out, const CutCase& c)
{
    return out << c.name;
}

// Pairs are inclusive offsets. A file of 101 bytes gives 0-99 and 100-100. In the first resumed
// row the file has 310 bytes: part 1 is whole, and part 4 is whole with its 10 bytes (300-309).
// Part 2 holds 7 of 100, so 100-199 is cut again from its start, followed by 200-299, which nobody
// held.
const CutCase kCutCases[] = {
    {"Empty", 0, L"", {{0, 0}}},
    {"OneByte", 1, L"", {{0, 0}}},
    {"OneUnderTheSlice", kSlicingSlice - 1, L"", {{0, kSlicingSlice - 2}}},
    {"ExactlyTheSlice", kSlicingSlice, L"", {{0, kSlicingSlice - 1}}},
    {"OneOverTheSlice", kSlicingSlice + 1, L"", {{0, kSlicingSlice - 1}, {kSlicingSlice, kSlicingSlice}}},
    {"ThreeSlicesAndTen", 3 * kSlicingSlice + 10, L"", {{0, 99}, {100, 199}, {200, 299}, {300, 309}}},
    // Held parts are stepped over; a partly held one is sent again whole.
    {"ResumedAroundHeldParts",
     3 * kSlicingSlice + 10,
     L"[{\"partNum\":1,\"size\":100},{\"partNum\":2,\"size\":7},{\"partNum\":4,\"size\":10}]",
     {{100, 199}, {200, 299}}},
    {"ResumedWithEveryPartHeld",
     2 * kSlicingSlice,
     L"[{\"partNum\":1,\"size\":100},{\"partNum\":2,\"size\":100}]",
     {}},
};

class UploadCutTableTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(UploadCutTableTest, HandsOutEachSliceOnceAndEndsWithLast)
{
    const CutCase& c = GetParam();
    ScheduleFixture fixture;
    const auto file = FileOf(c.size);
    if (!c.parts.empty()) {
        ASSERT_TRUE(fixture.schedule.LoadResumeFile(file, c.parts));
    } else {
        // FileOf() leaves the file ready to resume; without held parts it is turned back into a
        // new transfer.
        file->SetNewTransfer(true);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cut;
    bool last = false;
    // The bound turns a cutter that never ends into a failed comparison instead of a hanging test.
    for (int guard = 0; guard < 100; ++guard) {
        std::shared_ptr<CFileSlice> slice;
        bool sliceLast = false;
        // False means nothing is left to hand out, and the last flag must then be set as well.
        // This is the only result when the server holds every part.
        if (!fixture.schedule.MakeFileSlice(file, slice, sliceLast)) {
            EXPECT_TRUE(sliceLast);
            break;
        }
        ASSERT_TRUE(slice);
        ASSERT_FALSE(last) << "a slice after the last one";
        // Bytes held by an earlier attempt must be gone: the 7 bytes of part 2 do not count
        // towards the slice that is sent again.
        EXPECT_EQ(slice->GetTransferBytes(), 0);
        slice->SetCreationComplete(true);
        cut.emplace_back(slice->GetTransferStartOffset(), slice->GetTransferEndOffset());
        // Carried into the next round, where any further slice after a last one fails the
        // assertion above.
        last = sliceLast;
    }
    EXPECT_EQ(cut, c.cut);
    // Must also hold when no slice was cut at all because every part was already held.
    EXPECT_TRUE(file->CheckCreateSliceComplete());
}

INSTANTIATE_TEST_SUITE_P(Sizes, UploadCutTableTest, ::testing::ValuesIn(kCutCases),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- slice encryption ----

std::string OpenSslEncrypt(const std::string& plain, const std::string& key, const std::string& iv)
{
    // The deleter frees the context on each way out, the failure return included.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    // CBC padding adds 1 to 16 bytes, so one extra block is enough: 74 bytes become 80, and 32
    // become 48.
    std::string out(plain.size() + 16, '\0');
    int written = 0;
    int tail = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    auto* outBytes = reinterpret_cast<unsigned char*>(&out[0]);
    // OpenSSL pads by default, and the final call writes that last block. A failure returns an
    // empty string, which cannot match the joined copies, so it shows as a failed test.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_EncryptUpdate(context.get(), outBytes, &written, in, static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), outBytes + written, &tail) != 1)
        return std::string();
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

// Holds one source file, its announced metadata and a separate folder for the copies. Key and IV
// are members because the file object and each encryptor are handed raw pointers into them.
class EncryptFixture {
public:
    EncryptFixture(const std::string& name, const std::string& content, std::uint64_t sliceSize)
        : key(PatternContent(32, 3)), iv(PatternContent(16, 4)), file(std::make_shared<CEncryptFileInfo>())
    {
        WriteWholeFile(source.file(name), content);
        file->SetUniqueId("enc");
        file->SetFileName(Utf8ToWide(name));
        file->SetFilePath(Utf8ToWide(source.file(name)));
        // The size is announced from the content given here. Tests that rewrite or remove the
        // source afterwards leave this value as it was, which is how they make file and
        // announcement disagree.
        file->SetFileSize(content.size());
        file->SetCrypt(true);
        file->SetEncryptKey(reinterpret_cast<const unsigned char*>(key.data()));
        file->SetEncryptIV(reinterpret_cast<const unsigned char*>(iv.data()));
        file->SetSliceSize(static_cast<std::int64_t>(sliceSize));
    }

    // Makes a fresh encryptor for each call, so nothing may be carried over in it: the position
    // and the block to chain from have to come from the file and its slices. A null pool means
    // that the caller encrypts each slice itself.
    std::shared_ptr<CEncryptFileSlice> Next(bool& last, bool& existing, bool withFolder = true,
                                            CUploadEncryptAhead* ahead = nullptr)
    {
        CUploadEncryptSlice encryptor;
        encryptor.SetAhead(ahead);
        // Without a folder the path is left unset, and the copy is then written beside the source.
        if (withFolder)
            encryptor.SetEncryptFolderPath(Utf8ToWide(copies.path()));
        encryptor.SetEncryptKey(reinterpret_cast<const unsigned char*>(key.data()));
        encryptor.SetEncryptIV(reinterpret_cast<const unsigned char*>(iv.data()));
        return encryptor.Run(file, last, existing);
    }

    std::string key;
    std::string iv;
    TempDir source;
    TempDir copies;
    std::shared_ptr<CEncryptFileInfo> file;
};

struct EncryptCase {
    const char* name;
    std::uint64_t size;
    // A multiple of 16 throughout these tests, so that slices other than the last are whole cipher
    // blocks and need no padding of their own.
    std::uint64_t sliceSize;
};

std::ostream& operator<<(std::ostream& out, const EncryptCase& c)
{
    return out << c.name;
}

// Padding falls on the last slice: 74 bytes in slices of 32 give copies of 32, 32 and 16 bytes,
// since the last 10 are padded to a block. A size that is already a multiple of 16 still gains a
// whole block, so 16 bytes become 32 and 2097152 become 2097168.
const EncryptCase kEncryptCases[] = {
    {"OneByte", 1, 64},
    {"OneBlock", 16, 64},
    {"TwoBlocks", 32, 64},
    {"ThreeSlicesLastOfTen", 74, 32},
    {"SliceUnderAChunk", 3 * 65536 + 10, 65536},
    {"LastSliceEndsAtAChunkBorder", 2 * 1048576, 1048576},
    {"SlicesAcrossChunks", 5 * 1048576 / 2 + 7, 2 * 1048576},
};

// Each case with the slices encrypted one by one on the caller, and with
// the next ones made ahead on the pool's threads: the same stream.
class UploadEncryptTableTest : public ::testing::TestWithParam<std::tuple<EncryptCase, bool>> {};

// Slices are encrypted separately but must join into one CBC stream, as if the whole file had been
// encrypted in one go. The test walks them in order, checks that the ranges touch without gaps and
// compares the joined copies with OpenSSL's output.
TEST_P(UploadEncryptTableTest, JoinedCopiesAreTheWholeFilesCipherStream)
{
    const EncryptCase& c = std::get<0>(GetParam());
    const bool withAhead = std::get<1>(GetParam());
    const std::string content = PatternContent(c.size, 11);
    EncryptFixture fixture("data.bin", content, c.sliceSize);
    CUploadEncryptAhead pool;
    CUploadEncryptAhead* const ahead = withAhead ? &pool : nullptr;
    std::string joined;
    bool last = false;
    std::uint64_t expectedStart = 0;
    std::uint64_t slices = 0;
    for (int guard = 0; guard < 100 && !last; ++guard) {
        bool existing = false;
        const auto slice = fixture.Next(last, existing, true, ahead);
        ++slices;
        ASSERT_TRUE(slice);
        EXPECT_FALSE(existing);
        slice->SetCreationComplete(true);
        // The range counts cipher bytes, so for the last slice its end includes the padding and
        // matches the size of the copy on disk.
        const std::string copy = ReadWholeFile(WideToUtf8(slice->GetEncryptFilePath()));
        EXPECT_EQ(slice->GetTransferStartOffset(), expectedStart);
        EXPECT_EQ(copy.size(), slice->GetTransferEndOffset() - slice->GetTransferStartOffset() + 1);
        // The next slice chains on from this copy's last block.
        ASSERT_GE(copy.size(), 16u);
        if (!last) {
            // In CBC the last cipher block serves as the IV of whatever follows. The slice has to
            // keep it, because the next encryptor starts with no memory of this one. The last
            // slice has no successor and is not checked.
            EXPECT_EQ(std::memcmp(slice->GetEncryptIV().data(), copy.data() + copy.size() - 16, 16), 0);
        }
        expectedStart = slice->GetTransferEndOffset() + 1;
        joined += copy;
    }
    EXPECT_TRUE(last);
    // Compared through EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(joined == OpenSslEncrypt(content, fixture.key, fixture.iv));
    EXPECT_EQ(joined.size(), PaddedCipherSize(c.size));
    // Every slice after the first came from the pool.
    EXPECT_EQ(pool.TakenCount(), withAhead ? slices - 1 : 0);
    // Nothing is left to cut.
    bool after = false;
    bool existing = false;
    // A null slice with the last flag set means the end of the file; after a failure the flag
    // stays false.
    EXPECT_FALSE(fixture.Next(after, existing, true, ahead));
    EXPECT_TRUE(after);
    // Once the pool ends, the folder holds the copies handed out, no more.
    pool.Stop();
    std::uint64_t files = 0;
    for (const auto& entry : boost::filesystem::directory_iterator(fixture.copies.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, slices);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UploadEncryptTableTest,
                         ::testing::Combine(::testing::ValuesIn(kEncryptCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<EncryptCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Ahead" : "");
                         });

// A range the pool did not make (here the slice size changed after the
// first slice) is encrypted by the caller, and the stream is the same.
TEST(UploadEncryptTest, ARangeThePoolDidNotMakeIsEncryptedByTheCaller)
{
    const std::string content = PatternContent(10 * 64 + 5, 12);
    EncryptFixture fixture("data.bin", content, 64);
    CUploadEncryptAhead pool;
    std::string joined;
    bool last = false;
    for (int guard = 0; guard < 100 && !last; ++guard) {
        bool existing = false;
        const auto slice = fixture.Next(last, existing, true, &pool);
        ASSERT_TRUE(slice);
        slice->SetCreationComplete(true);
        joined += ReadWholeFile(WideToUtf8(slice->GetEncryptFilePath()));
        // After two slices 128 of the 645 bytes are done. The remaining 517 are cut into five
        // slices of 96 and one of 37, which makes eight in all. 96 is again a multiple of 16, so
        // the chain goes on without padding in between.
        if (guard == 1)
            fixture.file->SetSliceSize(96);
    }
    EXPECT_TRUE(joined == OpenSslEncrypt(content, fixture.key, fixture.iv));
    // Of the eight slices, the first and the third (the first of the new
    // size) were the caller's; the pool made the others, going on after each.
    EXPECT_EQ(pool.TakenCount(), 6u);
}

// OpenSSL would turn empty input into one block of padding. Here an empty file still yields a
// slice, marked as the last, but with end offset 0 and no file in the copy folder.
TEST(UploadEncryptTest, AnEmptyFileGetsNoCopy)
{
    EncryptFixture fixture("empty.bin", "", 64);
    bool last = false;
    bool existing = false;
    const auto slice = fixture.Next(last, existing);
    ASSERT_TRUE(slice);
    EXPECT_TRUE(last);
    EXPECT_EQ(slice->GetEncryptEndOffset(), 0u);
    EXPECT_TRUE(boost::filesystem::is_empty(fixture.copies.path()));
}

TEST(UploadEncryptTest, ASliceSentAgainIsEncryptedAnewUnderANewName)
{
    // 197 bytes make three slices of 64 and one of 5, so the second slice has neighbours on both
    // sides.
    const std::string content = PatternContent(3 * 64 + 5, 12);
    EncryptFixture fixture("data.bin", content, 64);
    std::vector<std::shared_ptr<CEncryptFileSlice>> slices;
    bool last = false;
    while (!last) {
        bool existing = false;
        slices.push_back(fixture.Next(last, existing));
        ASSERT_TRUE(slices.back());
        slices.back()->SetCreationComplete(true);
    }
    ASSERT_EQ(slices.size(), 4u);
    // Path and content are saved before the second run, so that the comparison does not depend on
    // what happens to the old slice or its copy.
    const std::wstring firstPath = slices[1]->GetEncryptFilePath();
    const std::string firstCopy = ReadWholeFile(WideToUtf8(firstPath));
    // Every slice but the second went through; the second is to go again.
    for (std::size_t i : {0u, 2u, 3u})
        slices[i]->SetTransferCompleted(true);
    // With all slices created the file counts as fully cut, and Next() would return nothing. After
    // this reset the one slice that is not completed is handed out again.
    fixture.file->InitFileSliceCreationCompleted();

    bool againLast = false;
    bool existing = false;
    const auto again = fixture.Next(againLast, existing);
    ASSERT_TRUE(again);
    // True marks a slice the file already had, which is why the count stays at 4. The last flag
    // stays false, although no other slice waits to be sent.
    EXPECT_TRUE(existing);
    EXPECT_FALSE(againLast);
    EXPECT_EQ(again->GetTransferStartOffset(), 64u);
    EXPECT_NE(again->GetEncryptFilePath(), firstPath);
    // The name is new but the bytes are the same, because the slice is chained from the last block
    // of the first slice again and not from the file's own IV.
    EXPECT_TRUE(ReadWholeFile(WideToUtf8(again->GetEncryptFilePath())) == firstCopy);
    EXPECT_EQ(fixture.file->GetFileSliceCount(), 4);
}

TEST(UploadEncryptTest, CopiesKeepTheSourcesExtensionAndGoBesideItWithoutAFolder)
{
    // Only the last extension is kept, and a name that starts with its only dot is all extension.
    // The expected lengths are 39, 36 and 44 characters.
    const std::pair<const char*, const char*> names[] = {
        {"a.tar.gz", ".gz"}, {"README", ""}, {".profile", ".profile"}};
    for (const auto& [name, extension] : names) {
        SCOPED_TRACE(name);
        EncryptFixture fixture(name, "some bytes", 64);
        bool last = false;
        bool existing = false;
        const auto slice = fixture.Next(last, existing, false);
        ASSERT_TRUE(slice);
        const boost::filesystem::path copy(WideToUtf8(slice->GetEncryptFilePath()));
        EXPECT_EQ(copy.parent_path(), boost::filesystem::path(fixture.source.path()));
        const std::string leaf = copy.filename().string();
        EXPECT_EQ(leaf.size(), 36 + std::string(extension).size());
        // For a name without an extension, substr(36) starts exactly at the end of the string,
        // which is allowed and gives an empty result.
        EXPECT_EQ(leaf.substr(36), extension);
    }
}

struct ShortSourceCase {
    const char* name;
    std::uint64_t size;
    // The bytes really on disk. It lies past the first slice, so that slice is complete and only
    // the second runs short.
    std::uint64_t shrunkTo;
    std::uint64_t sliceSize;
};

std::ostream& operator<<(std::ostream& out, const ShortSourceCase& c)
{
    return out << c.name;
}

// In the first row the second slice covers bytes 128 to 199, which would be 72 bytes padded to 80,
// but only 22 exist. In the second row it should hold 1048676 bytes and finds 524288.
const ShortSourceCase kShortSourceCases[] = {
    {"InsideAChunk", 200, 150, 128},
    // Short in the second chunk of the second slice: what the pool reads
    // ahead comes up short there.
    {"AcrossChunks", 3 * 1048576 + 100, 2 * 1048576 + 1048576 / 2, 2 * 1048576},
};

// The file shrank after it was announced, with the slices after the first
// encrypted on the caller or made ahead on the pool.
class UploadShortSourceTableTest : public ::testing::TestWithParam<std::tuple<ShortSourceCase, bool>> {};

TEST_P(UploadShortSourceTableTest, GivesNoCompleteCopy)
{
    const ShortSourceCase& c = std::get<0>(GetParam());
    const bool withAhead = std::get<1>(GetParam());
    const std::string content = PatternContent(c.size, 13);
    EncryptFixture fixture("data.bin", content, c.sliceSize);
    CUploadEncryptAhead pool;
    CUploadEncryptAhead* const ahead = withAhead ? &pool : nullptr;
    // The fixture has already announced the full size, so the source is cut down behind its back
    // before the first slice is read.
    WriteWholeFile(fixture.source.file("data.bin"), content.substr(0, c.shrunkTo));
    bool last = false;
    bool existing = false;
    auto first = fixture.Next(last, existing, true, ahead);
    ASSERT_TRUE(first);
    first->SetCreationComplete(true);
    auto second = fixture.Next(last, existing, true, ahead);
    // A short read still returns the slice, with its announced range, and marks it as the last.
    // What tells it apart from a good one is that the copy is smaller than the range.
    ASSERT_TRUE(second);
    EXPECT_TRUE(last);
    const std::string copy = ReadWholeFile(WideToUtf8(second->GetEncryptFilePath()));
    // No padding is made up for the missing bytes: the copy is short of the
    // slice's range, so it cannot be sent as complete.
    EXPECT_LT(copy.size(), second->GetTransferEndOffset() - second->GetTransferStartOffset() + 1);
    // What the pool made of it was not handed out.
    EXPECT_EQ(pool.TakenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UploadShortSourceTableTest,
                         ::testing::Combine(::testing::ValuesIn(kShortSourceCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ShortSourceCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Ahead" : "");
                         });

// Stopped while it makes a file's slices ahead, the pool ends its threads
// and what it made goes: only the copy the caller took is left.
TEST(UploadEncryptTest, AStoppedPoolLeavesOnlyTheCopiesTaken)
{
    // Twelve slices of 1 MiB, so the pool has work ahead of it when it is told to stop.
    const std::string content = PatternContent(12 * 1048576, 14);
    EncryptFixture fixture("data.bin", content, 1048576);
    CUploadEncryptAhead pool;
    bool last = false;
    bool existing = false;
    const auto first = fixture.Next(last, existing, true, &pool);
    ASSERT_TRUE(first);
    EXPECT_FALSE(last);
    // One file keeps one thread busy: each CBC block needs the one before it, so the slices of a
    // file follow one another.
    EXPECT_EQ(pool.ThreadCount(), 1);
    pool.Stop();
    // Stop() must have ended the thread by the time it returns; otherwise a late copy could appear
    // while the folder is listed below.
    EXPECT_EQ(pool.ThreadCount(), 0);
    std::vector<boost::filesystem::path> left;
    for (const auto& entry : boost::filesystem::directory_iterator(fixture.copies.path()))
        left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front(), boost::filesystem::path(WideToUtf8(first->GetEncryptFilePath())));
    // The next slice is the caller's again, and chains on.
    first->SetCreationComplete(true);
    // A stopped pool may still be passed in. It offers nothing, and the encryptor falls back to
    // its own work, chaining from the first slice's last block.
    const auto second = fixture.Next(last, existing, true, &pool);
    ASSERT_TRUE(second);
    const std::string joined = ReadWholeFile(WideToUtf8(first->GetEncryptFilePath())) +
                               ReadWholeFile(WideToUtf8(second->GetEncryptFilePath()));
    // A CBC stream does not depend on what comes later, so two slices can be compared with the
    // first 2 MiB of the whole file's reference.
    EXPECT_TRUE(joined == OpenSslEncrypt(content, fixture.key, fixture.iv).substr(0, 2 * 1048576));
    EXPECT_EQ(pool.TakenCount(), 0u);
}

// A null slice with both flags untouched is how a failure differs from the end of the file, where
// the last flag is set. A caller that looked only at the null result would take an unreadable file
// for a finished one.
TEST(UploadEncryptTest, AnUnreadableSourceGivesNothingAndLeavesTheFlags)
{
    EncryptFixture fixture("data.bin", "bytes", 64);
    boost::filesystem::remove(fixture.source.file("data.bin"));
    bool last = false;
    bool existing = false;
    EXPECT_FALSE(fixture.Next(last, existing));
    EXPECT_FALSE(last);
    EXPECT_FALSE(existing);
}

TEST(UploadEncryptTest, SessionsMakingTheCopyFolderAtOnceAllGetTheirCopies)
{
    // Each session's schedule thread makes the missing copy folder on its
    // first slice; the ones that find it just made by another go on.
    constexpr int kSessions = 8;
    // Each session has its own source, key and file object, so the copy folder is the only thing
    // they compete for.
    std::vector<std::unique_ptr<EncryptFixture>> fixtures;
    for (int i = 0; i < kSessions; ++i)
        fixtures.push_back(std::make_unique<EncryptFixture>("data.bin", PatternContent(100, i), 64));
    TempDir state;
    const std::wstring folder = Utf8ToWide(state.file("resume/encrypt"));
    Gate start;
    std::atomic<int> copies{0};
    std::vector<std::thread> sessions;
    for (int i = 0; i < kSessions; ++i) {
        // The index is captured by value because the loop changes it while earlier threads already
        // run; the rest is shared by reference and outlives the joins.
        sessions.emplace_back([&, i] {
            CUploadEncryptSlice encryptor;
            encryptor.SetEncryptFolderPath(folder);
            encryptor.SetEncryptKey(reinterpret_cast<const unsigned char*>(fixtures[i]->key.data()));
            encryptor.SetEncryptIV(reinterpret_cast<const unsigned char*>(fixtures[i]->iv.data()));
            bool last = false;
            bool existing = false;
            // Waits after the encryptor is set up, so that the calls to Run(), which make the
            // folder, start as close together as possible.
            start.Wait();
            if (encryptor.Run(fixtures[i]->file, last, existing))
                ++copies;
        });
    }
    // Must come before the joins, since each session waits at the gate until it opens.
    start.Open();
    for (std::thread& session : sessions)
        session.join();
    EXPECT_EQ(copies.load(), kSessions);
}

} // namespace
