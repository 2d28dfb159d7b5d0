// The upload file-info producer on real folder trees: what records the
// announced files and folders become (names, folder names, modes, encrypted
// sizes), what the exclusion callback is asked, and how unreadable entries
// and a stop in the middle of a walk end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include <boost/filesystem.hpp>

#include "common/util/TextConversion.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/upload/CreateUploadFileInfoThread.h"
#include "engine/upload/UploadManagerThread.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace tolv::test;
namespace fs = boost::filesystem;

// Opens the producer thread of a job to the tests, so they can join or stop it without running the
// whole job. Producer() is called only after CreateFileInfoThread() has made the thread.
class ProducerJob : public CUploadManagerThread {
public:
    ProducerJob(std::shared_ptr<CPropertyDataBase> settings, std::shared_ptr<CFileInfoList> list,
                std::shared_ptr<CAdditionFileInfoQueue> queue)
        : CUploadManagerThread(NoJobOwner(), std::move(settings), std::move(list), std::move(queue),
                               CSpeedCheckData(), nullptr)
    {
    }
    std::shared_ptr<CCreateFileInfoBaseThread> Producer() const { return createFileInfoThread; }
};

// A record flattened to plain values, so that a whole walk can be compared with one expected list
// and printed when it differs.
struct Made {
    std::string name;
    std::string folderName;
    bool folder;
    std::uint64_t size;
    // "plain", "encrypt" or "compress".
    std::string mode;
    // 0 for a record that is not an encrypted one, and also for empty files and folders in encrypt
    // mode.
    std::uint64_t encryptedSize;
    bool pass;

    bool operator==(const Made& o) const
    {
        return name == o.name && folderName == o.folderName && folder == o.folder && size == o.size &&
               mode == o.mode && encryptedSize == o.encryptedSize && pass == o.pass;
    }
    // Orders by name alone, so names have to differ within a test for the sorted list to be
    // predictable.
    bool operator<(const Made& o) const { return name < o.name; }
};

// Lets GoogleTest print a readable record in place of its raw bytes when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Made& m)
{
    return out << "{" << m.name << " in '" << m.folderName << "'" << (m.folder ? " folder" : "") << " size "
               << m.size << " " << m.mode << " enc " << m.encryptedSize << (m.pass ? " pass" : "") << "}";
}

// What the exclusion callback was asked.
struct Asked {
    std::string name;
    std::string folderName;
    bool folder;
};

// Holds a job of which only the producer is run, together with the queue that feeds it and the
// list it fills. The item callbacks write to `asked` on the producer's thread, so tests read it
// after the join, or from `onAsk`, which runs on that same thread.
class ProducerFixture {
public:
    // Process id and counter together give each fixture its own transfer id, even when several
    // test processes run at once.
    ProducerFixture()
        : settings(JobSettings("producer-" + std::to_string(::getpid()) + "-" + std::to_string(++s_runs))),
          list(std::make_shared<CFileInfoList>()), queue(std::make_shared<CAdditionFileInfoQueue>()),
          job(settings, list, queue)
    {
        // Needed for Log(), which reads the DEBUG log.
        settings->SetDebugLog(true);
    }

    std::shared_ptr<CAdditionUploadFileInfo> Item(const std::string& path,
                                                  eTransferMode mode = TRANSFER_MODE_PLAIN)
    {
        auto item = std::make_shared<CAdditionUploadFileInfo>(L"http://127.0.0.1:1/up", Utf8ToWide(path),
                                                              mode, false, false, "", "");
        const std::string key(32, 'k');
        const std::string iv(16, 'i');
        item->SetEncryptKey(reinterpret_cast<const unsigned char*>(key.data()));
        item->SetEncryptIV(reinterpret_cast<const unsigned char*>(iv.data()));
        // The callback holds a pointer to the fixture, so the fixture has to outlive the walk.
        item->SetExcludeFileCallback([this](const std::wstring&, const std::wstring&,
                                            const std::wstring& name, const std::wstring& folderName,
                                            std::uint64_t, std::int64_t, bool folder,
                                            std::wstring& integrity) {
            // Recorded before `onAsk` runs, so the size of `asked` already counts the current
            // question there.
            asked.push_back({WideToUtf8(name), WideToUtf8(folderName), folder});
            // Records() expects this value in each record, which shows that the callback's answer
            // is carried over into what the producer makes.
            integrity = L"digest";
            if (onAsk)
                onAsk();
            return excluded.count(WideToUtf8(name)) > 0;
        });
        return item;
    }

    // Runs the producer over the items and a closing marker.
    void RunOver(const std::vector<std::shared_ptr<CAdditionUploadFileInfo>>& items, bool close = true)
    {
        // The marker goes in last, since it ends the additions. With `close` false something else
        // has to end the producer, as the stop in AStopMidWalkPutsTheItemBackAndKeepsWhatWasMade
        // does.
        for (const auto& item : items)
            queue->Push(item);
        if (close) {
            auto marker = std::make_shared<CAdditionUploadFileInfo>();
            marker->IsTerminate(true);
            queue->Push(marker);
        }
        // A failed ASSERT leaves only this function: the calling test goes on to its own checks.
        ASSERT_TRUE(job.CreateFileInfoThread());
        job.Producer()->join();
    }

    std::vector<Made> Records() const
    {
        std::vector<Made> made;
        for (const std::string& id : list->GetFileInfoOrder()) {
            const auto file = std::dynamic_pointer_cast<CUploadFileInfo>(list->GetFileInfo(id));
            // Null for a record of another type. It is tested before IsCompress() below, so an
            // encrypted record is reported as "encrypt" whatever that flag says.
            const auto encrypted = std::dynamic_pointer_cast<CEncryptFileInfo>(file);
            EXPECT_EQ(WideToUtf8(file->GetIntegrity()), "digest");
            made.push_back({WideToUtf8(file->GetFileName()), WideToUtf8(file->GetFolderName()),
                            file->IsFolder(), file->GetFileSize(),
                            encrypted            ? "encrypt"
                            : file->IsCompress() ? "compress"
                                                 : "plain",
                            encrypted ? encrypted->GetEncryptFileSize() : 0, file->IsShouldTransferPass()});
        }
        // A directory walk has no fixed order, so the records are sorted. The order is by byte
        // value: ".zip", then "REPORT.ZIP", then "b.txt".
        std::sort(made.begin(), made.end());
        return made;
    }

    std::string Log() const { return ReadJobLog(job.GetLogPath(), "DEBUG"); }

    std::shared_ptr<CPropertyDataBase> settings;
    std::shared_ptr<CFileInfoList> list;
    std::shared_ptr<CAdditionFileInfoQueue> queue;
    // Declared after settings, list and queue because its constructor takes them, and members are
    // built in the order of declaration.
    ProducerJob job;
    std::vector<Asked> asked;
    std::set<std::string> excluded;
    std::function<void()> onAsk;

private:
    // Shared by all fixtures of the process; a counter per object would give each of them the same
    // number.
    static inline int s_runs = 0;
};

// Makes missing parent folders first, so a test can name a deep path without building the tree
// step by step.
void Write(const std::string& path, std::size_t size)
{
    fs::create_directories(fs::path(path).parent_path());
    WriteWholeFile(path, std::string(size, 'x'));
}

TEST(UploadProducerTest, ATreeBecomesOneRecordPerFileAndEmptyFolder)
{
    TempDir root;
    const std::string in = root.file("in");
    Write(in + "/a/b.txt", 5);
    Write(in + "/REPORT.ZIP", 10);
    Write(in + "/report.zi", 17);
    Write(in + "/.zip", 1);
    Write(in + "/e.bin", 16);
    Write(in + "/f15.bin", 15);
    Write(in + "/zero.bin", 0);
    Write(in + "/skipped.txt", 3);
    fs::create_directories(in + "/empty");
    fs::create_directories(in + "/deep/er/empty2");
    // The target is never created, so the link is an entry that the walk meets but cannot follow.
    fs::create_symlink(root.file("missing"), in + "/broken");

    ProducerFixture fixture;
    fixture.excluded = {"skipped.txt"};
    // Announced with a trailing slash: the folder names of the records and the path in the log
    // come out without a trace of it.
    auto item = fixture.Item(in + "/", TRANSFER_MODE_ENCRYPT);
    // The extension matches in any case, so REPORT.ZIP and even the bare name .zip become
    // "compress" in an item announced for encryption, while report.zi does not match.
    item->SetCompressExtension({"zip"});
    fixture.RunOver({item});

    // Encrypted sizes go up to the next multiple of 16, with a whole block more when the size is
    // one already: 5 and 15 give 16, 16 and 17 give 32. An empty file stays at 0. The folders a,
    // deep and deep/er have no record of their own because they are not empty.
    const std::vector<Made> expected = {
        {".zip", "", false, 1, "compress", 0, false},     {"REPORT.ZIP", "", false, 10, "compress", 0, false},
        {"b.txt", "a", false, 5, "encrypt", 16, false},   {"e.bin", "", false, 16, "encrypt", 32, false},
        {"empty", "", true, 0, "encrypt", 0, false},      {"empty2", "deep/er", true, 0, "encrypt", 0, false},
        {"f15.bin", "", false, 15, "encrypt", 16, false}, {"report.zi", "", false, 17, "encrypt", 32, false},
        {"zero.bin", "", false, 0, "encrypt", 0, false},
    };
    EXPECT_EQ(fixture.Records(), expected) << fixture.Log();
    EXPECT_TRUE(fixture.list->IsFinishAdditionFile());
    // The broken link is one file-system error; the walk went on past it.
    const std::string log = fixture.Log();
    EXPECT_NE(
        log.find("CreateUploadFileInfoThread - " + in + "\t" + in + "/broken\tbroken\tfilesystem error"),
        std::string::npos)
        << log;
    // Starts out false, so the check below fails both when the question never came and when it
    // came with the wrong values.
    EXPECT_NE(log.find("CreateUploadFileInfoThread - " + in + " Start"), std::string::npos) << log;
    // Empty folders are asked about as folders with their parent's folder name.
    bool askedEmpty2 = false;
    for (const Asked& asked : fixture.asked)
        if (asked.name == "empty2")
            askedEmpty2 = asked.folder && asked.folderName == "deep/er";
    EXPECT_TRUE(askedEmpty2);
}

struct BaseCase {
    const char* name;
    // Relative to the temporary root; "" for none.
    const char* basePath;
    bool createParent;
    // The announced path, relative to the root.
    const char* announced;
    // The folder name expected for b.txt, the one file in the tree.
    const char* folderName;
};

std::ostream& operator<<(std::ostream& out, const BaseCase& c)
{
    return out << c.name;
}

// The folder name is the file's folder relative to a base. Without a base path an announced folder
// is its own base, giving "a"; with the parent wanted, the base moves up one level and gives
// "in/a". From the base "data" the same file gives "in/a", and one level up "data/in/a".
const BaseCase kBaseCases[] = {
    {"FolderWithoutBase", "", false, "data/in", "a"},
    {"FolderWithoutBaseWithParent", "", true, "data/in", "in/a"},
    {"FolderWithBase", "data", false, "data/in", "in/a"},
    // The base becomes the base's parent: its own name leads.
    {"FolderWithBaseAndParent", "data", true, "data/in", "data/in/a"},
    {"FileWithoutBase", "", false, "data/in/a/b.txt", ""},
    {"FileWithBase", "data", false, "data/in/a/b.txt", "in/a"},
};

class UploadProducerBaseTest : public ::testing::TestWithParam<BaseCase> {};

TEST_P(UploadProducerBaseTest, FolderNamesFollowTheBaseFolder)
{
    const BaseCase& c = GetParam();
    TempDir root;
    Write(root.file("data/in/a/b.txt"), 4);
    ProducerFixture fixture;
    auto item = fixture.Item(root.file(c.announced));
    // An empty base path means that SetBasePath() is not called at all, rather than called with an
    // empty path.
    if (*c.basePath)
        item->SetBasePath(Utf8ToWide(root.file(c.basePath)));
    item->SetCreateParentFolder(c.createParent);
    fixture.RunOver({item});
    const std::vector<Made> records = fixture.Records();
    ASSERT_EQ(records.size(), 1u) << fixture.Log();
    EXPECT_EQ(records[0].name, "b.txt");
    EXPECT_EQ(records[0].folderName, c.folderName);
    // An announced file is asked about without a folder name.
    ASSERT_EQ(fixture.asked.size(), 1u);
    // The record may still have one: in FileWithBase it says "in/a" while the callback was given
    // "".
    if (std::string(c.announced).find("b.txt") != std::string::npos) {
        EXPECT_EQ(fixture.asked[0].folderName, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Bases, UploadProducerBaseTest, ::testing::ValuesIn(kBaseCases),
                         [](const ::testing::TestParamInfo<BaseCase>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and they have to be unique within the suite.
                             return std::string(info.param.name);
                         });

TEST(UploadProducerTest, AnUnreadableSubFolderStopsTheWalkWithOnePassOverFolder)
{
    // Root reads the locked folder in spite of its mode, so the error under test would not come
    // up.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    TempDir root;
    const std::string in = root.file("in");
    Write(in + "/a.txt", 3);
    Write(in + "/locked/x.txt", 3);
    fs::permissions(in + "/locked", fs::no_perms);
    ProducerFixture fixture;
    fixture.RunOver({fixture.Item(in)});
    // Given back before the checks, since a failed ASSERT would leave the test with the folder
    // still locked.
    fs::permissions(in + "/locked", fs::owner_all);

    // Whether a.txt is among the records depends on the order of the walk, so the test does not
    // ask for it.
    const std::vector<Made> records = fixture.Records();
    const std::string log = fixture.Log();
    // The pass-over record of the announced folder, beside what was found
    // before the stop; the excluded callback saw it as a folder.
    ASSERT_FALSE(records.empty()) << log;
    const auto passOver =
        std::find_if(records.begin(), records.end(), [](const Made& m) { return m.name == "in"; });
    ASSERT_NE(passOver, records.end()) << log;
    EXPECT_TRUE(passOver->folder);
    EXPECT_TRUE(passOver->pass);
    // The last question is the one about the announced folder, asked once the walk had stopped.
    EXPECT_TRUE(fixture.asked.back().folder);
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const Made& m) { return m.name == "x.txt"; }),
              0);
}

TEST(UploadProducerTest, AStopMidWalkPutsTheItemBackAndKeepsWhatWasMade)
{
    TempDir root;
    const std::string in = root.file("in");
    for (int i = 0; i < 10; ++i)
        Write(in + "/f" + std::to_string(i), 1);
    ProducerFixture fixture;
    const auto item = fixture.Item(in);
    // The stop is set from within the third question, on the producer's own thread, so it falls at
    // a known point of the walk. That third file still becomes a record, and seven of the ten are
    // left.
    fixture.onAsk = [&fixture] {
        if (fixture.asked.size() == 3)
            fixture.job.Producer()->IsTerminate(true);
    };
    // No marker is pushed, so the item found in the queue afterwards can only be the one put back.
    fixture.RunOver({item}, false);

    EXPECT_EQ(fixture.Records().size(), 3u);
    EXPECT_FALSE(fixture.list->IsFinishAdditionFile());
    // Compares pointers: the very same item has to return, not a copy.
    EXPECT_EQ(fixture.queue->TryPop(), item);
}

TEST(UploadProducerTest, AMissingPathMakesNothing)
{
    TempDir root;
    ProducerFixture fixture;
    // The closing marker is still taken after the missing path, so the list ends closed though
    // empty.
    fixture.RunOver({fixture.Item(root.file("nothing-here"))});
    EXPECT_TRUE(fixture.Records().empty());
    EXPECT_TRUE(fixture.asked.empty());
    EXPECT_TRUE(fixture.list->IsFinishAdditionFile());
}

// With more than a thousand files in work the producer takes nothing from
// its queue, not even the closing marker: it goes on once files leave the
// work list, and a stop ends its wait with the marker left where it was.
TEST(UploadProducerTest, MoreThanAThousandFilesInWorkHoldTheQueueBackUntilOneLeavesOrTheJobStops)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped while held back" : "a file leaves the work list");
        ProducerFixture fixture;
        // The work list belongs to the schedule thread, which therefore has to exist before the
        // list is filled and the producer starts.
        ASSERT_TRUE(fixture.job.CreateScheduleThread());
        const std::shared_ptr<CScheduleBaseThread> schedule = fixture.job.GetScheduleThread();
        // Runs from 0 to 1000, so 1001 entries: one above the limit. Taking out a single one
        // leaves 1000, which no longer holds the producer back.
        for (int i = 0; i <= 1000; ++i)
            schedule->PushFrontWorkFileInfo("held-" + std::to_string(i));
        auto marker = std::make_shared<CAdditionUploadFileInfo>();
        marker->IsTerminate(true);
        // Already waiting when the producer starts, so only the full work list keeps it from being
        // taken.
        fixture.queue->Push(marker);
        ASSERT_TRUE(fixture.job.CreateFileInfoThread());
        EXPECT_FALSE(fixture.list->IsFinishAdditionFile());
        if (stop) {
            // The flag is set before the wake-up, so that the producer finds it when its wait
            // ends.
            fixture.job.Producer()->IsTerminate(true);
            fixture.job.WakeStoppedProducer();
        } else {
            schedule->EraseWorkFileInfo("held-0");
        }
        fixture.job.Producer()->join();
        EXPECT_EQ(fixture.list->IsFinishAdditionFile(), !stop);
        // A stopped producer leaves the marker in the queue and the list open; one that went on
        // has taken the marker and closed the list.
        EXPECT_EQ(fixture.queue->Count(), stop ? 1 : 0);
    }
}

TEST(UploadProducerTest, AQueueEndedWithoutAMarkerClosesTheList)
{
    ProducerFixture fixture;
    // Ended before the producer starts and with nothing in it: the end of the queue alone has to
    // close the list, and the join has to return.
    fixture.queue->Terminate(true);
    ASSERT_TRUE(fixture.job.CreateFileInfoThread());
    fixture.job.Producer()->join();
    EXPECT_TRUE(fixture.list->IsFinishAdditionFile());
}

} // namespace
