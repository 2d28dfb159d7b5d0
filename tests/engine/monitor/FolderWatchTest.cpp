#include <gtest/gtest.h>

#include "common/util/TextConversion.h"
#include "engine/monitor/FolderWatch.h"
#include "tests/engine/monitor/MonitorTestSupport.h"

#include <mutex>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;

namespace {

using tolv::test::MakeFile;
using tolv::test::TempDir;
using tolv::test::WaitUntil;

class RecordingWatch : public CFolderWatch {
public:
    using CFolderWatch::CFolderWatch;
    ~RecordingWatch() override { StopAndJoin(); }

    struct Record {
        CChangedEntry entry;
        EFolderChange change;
    };

    std::vector<Record> Records() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    // The records of one full path.
    std::vector<Record> RecordsOf(const std::string& path) const
    {
        std::vector<Record> found;
        for (const Record& record : Records())
            if (record.entry.fullPath == Utf8ToWide(path))
                found.push_back(record);
        return found;
    }
    std::vector<std::wstring> Scanned() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_scanned;
    }
    int ScanCompletions() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_scanCompletions;
    }
    int Sends() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sends;
    }

protected:
    void RecordEntry(const CChangedEntry& entry, EFolderChange change) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back({entry, change});
    }
    bool ScanEntry(const std::wstring& fullPath, std::uint64_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scanned.push_back(fullPath);
        return true;
    }
    void OnScanComplete() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_scanCompletions;
    }
    void SendDue(const std::string&, const std::wstring&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_sends;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
    std::vector<std::wstring> m_scanned;
    int m_scanCompletions = 0;
    int m_sends = 0;
};

TEST(FolderWatch, RootNormalizationAndSubFolders)
{
    const std::vector<std::pair<std::wstring, std::wstring>> roots = {
        {L"/data/in/", L"/data/in"}, {L"/data/in", L"/data/in"}, {L"/", L"/"}, {L"data", L"data/"}};
    for (const auto& [root, normalized] : roots)
        EXPECT_EQ(NormalizeMonitoredRoot(root), normalized);

    struct Case {
        std::wstring root, path, sub;
    };
    const std::vector<Case> cases = {{L"/data/in", L"/data/in/f", L""},
                                     {L"/data/in", L"/data/in/a/b/c/f", L"a/b/c"},
                                     {L"/", L"/a/f", L"a"},
                                     {L"/", L"/f", L""}};
    for (const Case& c : cases)
        EXPECT_EQ(GetSubDirectory(c.root, c.path), c.sub) << WideToUtf8(c.path);
}

TEST(FolderWatch, ChangedEntriesFollowTheTree)
{
    TempDir dir;
    TempDir outside;
    const std::string root = dir.file("root");
    fs::create_directories(root + "/a/b/c");
    fs::create_directories(root + "/ab");
    fs::create_directories(root + "/x");
    MakeFile(root + "/gone", "g");
    MakeFile(root + "/old", "o");
    MakeFile(outside.file("m/inner/keep"), "k");

    // The trailing slash is dropped for sub-folders.
    RecordingWatch watch("owner", Utf8ToWide(root + "/"));
    ASSERT_TRUE(watch.RunThread());
    ASSERT_TRUE(WaitUntil([&] { return watch.WatchCount() == 6; }));

    MakeFile(root + "/a/b/c/deep", "12345");
    ASSERT_TRUE(WaitUntil([&] { return !watch.RecordsOf(root + "/a/b/c/deep").empty(); }));
    const CChangedEntry deep = watch.RecordsOf(root + "/a/b/c/deep").front().entry;
    EXPECT_EQ(deep.subFolder, L"a/b/c");
    EXPECT_EQ(deep.name, L"deep");
    EXPECT_EQ(watch.RecordsOf(root + "/a/b/c/deep").front().change, EFolderChange::Created);

    // A new folder, then a file in it: the file is seen through the folder's
    // new watch (or found in it when the watch was added).
    fs::create_directory(root + "/n");
    MakeFile(root + "/n/f", "ff");
    ASSERT_TRUE(WaitUntil([&] { return !watch.RecordsOf(root + "/n/f").empty(); }));
    ASSERT_FALSE(watch.RecordsOf(root + "/n").empty());
    EXPECT_TRUE(watch.RecordsOf(root + "/n").front().entry.isFolder);
    EXPECT_EQ(watch.RecordsOf(root + "/n/f").front().entry.subFolder, L"n");

    // A folder moved in is watched all the way down.
    fs::rename(outside.file("m"), root + "/m");
    ASSERT_TRUE(WaitUntil([&] { return !watch.RecordsOf(root + "/m").empty(); }));
    EXPECT_EQ(watch.RecordsOf(root + "/m").front().change, EFolderChange::MovedIn);
    MakeFile(root + "/m/inner/new", "n");
    ASSERT_TRUE(WaitUntil([&] { return !watch.RecordsOf(root + "/m/inner/new").empty(); }));
    EXPECT_EQ(watch.RecordsOf(root + "/m/inner/new").front().entry.subFolder, L"m/inner");

    // "a" moves out: its watches go, those of its sibling "ab" stay.
    const std::size_t before = watch.WatchCount();
    fs::rename(root + "/a", outside.file("a"));
    ASSERT_TRUE(WaitUntil([&] { return watch.WatchCount() == before - 3; }));
    MakeFile(outside.file("a/b/unseen"), "u");
    MakeFile(root + "/ab/seen", "s");
    ASSERT_TRUE(WaitUntil([&] { return !watch.RecordsOf(root + "/ab/seen").empty(); }));

    // A rename gives the new name only; a deletion gives nothing.
    fs::rename(root + "/old", root + "/renamed");
    fs::remove(root + "/gone");
    MakeFile(root + "/x/last", "l");
    ASSERT_TRUE(WaitUntil([&] { return !watch.RecordsOf(root + "/x/last").empty(); }));
    ASSERT_EQ(watch.RecordsOf(root + "/renamed").size(), 1u);
    EXPECT_EQ(watch.RecordsOf(root + "/renamed").front().change, EFolderChange::MovedIn);
    EXPECT_TRUE(watch.RecordsOf(root + "/old").empty());
    EXPECT_TRUE(watch.RecordsOf(root + "/gone").empty());
    EXPECT_TRUE(watch.RecordsOf(outside.file("a/b/unseen")).empty());
    EXPECT_TRUE(watch.RecordsOf(root + "/a/b/unseen").empty());

    // The scan saw the tree as it was and finished; the sender ticks.
    EXPECT_TRUE(WaitUntil([&] { return watch.ScanCompletions() == 1 && watch.Sends() > 0; }));
    watch.StopAndJoin();
    EXPECT_EQ(watch.WatchCount(), 0u);
}

TEST(FolderWatch, MissingRootRunsOnlyTheSenderAndStops)
{
    TempDir dir;
    RecordingWatch watch("owner", Utf8ToWide(dir.file("missing")));
    ASSERT_TRUE(watch.RunThread());
    EXPECT_TRUE(WaitUntil([&] { return watch.Sends() > 0; }));
    watch.StopAndJoin();
    EXPECT_EQ(watch.ScanCompletions(), 0);
    EXPECT_TRUE(watch.Scanned().empty());
}

TEST(FolderWatch, DeletedRootLeavesAReaderThatStillStops)
{
    TempDir dir;
    const std::string root = dir.file("root");
    MakeFile(root + "/sub/f");
    RecordingWatch watch("owner", Utf8ToWide(root));
    ASSERT_TRUE(watch.RunThread());
    ASSERT_TRUE(WaitUntil([&] { return watch.ScanCompletions() == 1 && watch.WatchCount() == 2; }));
    EXPECT_EQ(watch.Scanned().size(), 2u);
    fs::remove_all(root);
    watch.StopAndJoin();
}

} // namespace
