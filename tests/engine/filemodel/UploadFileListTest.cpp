/*
 * Builds small file trees in a temporary directory, hands their paths to CFileInfoList and
 * compares the records it lists with expected ones. Most tests make the call through AddUpload and
 * compare through Entries, a view of file name to folder name, and read further fields from the
 * records themselves. ListEntries runs one set of paths either in a single call or path by path,
 * so that the two listings can be compared field by field. The last test leaves the list aside and
 * checks the order, the answers and the calling thread of TakePathChecksInOrder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/util/TextConversion.h"
#include "engine/filemodel/CompressFileInfo.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/PathChecks.h"
#include "tests/support/TempDir.h"

using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

// Must not be empty: a plain upload without a URL gives no record, as the case table of
// SingleFilesAndSpecialPaths shows.
const std::wstring kUrl = L"https://up.example/u";

void MakeFile(const TempDir& dir, const std::string& name, std::size_t size)
{
    // Names such as "docs/sub/b.txt" name folders that may not exist yet. Folders already there
    // are no error, so files can share one.
    boost::filesystem::create_directories(boost::filesystem::path(dir.file(name)).parent_path());
    WriteWholeFile(dir.file(name), std::string(size, 'x'));
}

void MakeFolder(const TempDir& dir, const std::string& name)
{
    boost::filesystem::create_directories(dir.file(name));
}

// 14-argument form, the one the simplest jobs use.
void AddUpload(CFileInfoList& list, const std::wstring& path, eTransferMode mode = TRANSFER_MODE_PLAIN,
               bool parentAsRoot = false, const std::wstring& url = kUrl)
{
    // "root" and "row" come back through GetRootFolderName and GetRowId. Key and iv are null, so
    // this helper does not serve the encrypting mode, which has its own call below.
    list.InsertUploadFileInfo(mode, url, L"", path, L"", parentAsRoot, false, false, nullptr, nullptr, L"",
                              L"root", "row", "ctl");
}

// File name -> folder name, plus the folder flag in front of folders' names.
std::map<std::wstring, std::wstring> Entries(const CFileInfoList& list)
{
    // Keyed by file name, so two records of the same name fall together here. A test about
    // duplicates has to count the records instead.
    std::map<std::wstring, std::wstring> entries;
    for (const auto& record : list.GetFileInfo(0, list.GetFileInfoOrderSize())) {
        // The cast is used without a check, which holds as long as the lists given here contain
        // upload records only.
        auto upload = std::dynamic_pointer_cast<CUploadFileInfo>(record);
        entries[(upload->IsFolder() ? L"[d]" : L"") + upload->GetFileName()] = upload->GetFolderName();
    }
    return entries;
}

} // namespace

// Walks one folder with and without parentAsRoot. The flag puts the folder's own name in front of
// each folder name: b.txt goes from "sub" to "docs/sub", and a.txt from "" to "docs".
TEST(UploadFileList, WalksAFolderWithFolderNamesRelativeToTheRoot)
{
    TempDir dir;
    MakeFile(dir, "docs/a.txt", 3);
    MakeFile(dir, "docs/sub/b.txt", 5);
    MakeFile(dir, "docs/.hidden", 1);
    MakeFolder(dir, "docs/empty");
    const std::wstring docs = Utf8ToWide(dir.file("docs"));

    struct Case {
        bool parentAsRoot;
        std::map<std::wstring, std::wstring> entries;
    };
    // Only a folder with nothing in it gets a record of its own. "sub" holds b.txt, so it shows up
    // as that file's folder name and not as an entry.
    const Case cases[] = {
        {false, {{L"a.txt", L""}, {L"b.txt", L"sub"}, {L".hidden", L""}, {L"[d]empty", L""}}},
        {true, {{L"a.txt", L"docs"}, {L"b.txt", L"docs/sub"}, {L".hidden", L"docs"}, {L"[d]empty", L"docs"}}},
    };
    for (const auto& c : cases) {
        CFileInfoList list;
        AddUpload(list, docs + L"/", TRANSFER_MODE_PLAIN, c.parentAsRoot); // a trailing "/" changes nothing
        EXPECT_EQ(Entries(list), c.entries);
    }

    CFileInfoList list;
    AddUpload(list, docs);
    std::shared_ptr<CUploadFileInfo> b;
    // The range may end past the last record: ten are asked for where the walk gives four. The
    // order of a walk is not relied on, so b.txt is looked up by name.
    for (const auto& record : list.GetFileInfo(0, 10)) {
        if (record->GetFileName() == L"b.txt") {
            b = std::dynamic_pointer_cast<CUploadFileInfo>(record);
        }
    }
    // Stops the test here, since the lines below dereference b.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetFilePath(), docs + L"/sub/b.txt");
    EXPECT_EQ(b->GetFileSize(), 5u);
    EXPECT_EQ(b->GetURL(0), kUrl);
    EXPECT_EQ(b->GetRowId(), "row");
    EXPECT_EQ(b->GetRootFolderName(), L"root");
    EXPECT_EQ(b->GetUniqueId().size(), 36u);
}

TEST(UploadFileList, ExclusionCallbackSeesEachEntryAndMayGiveIntegrity)
{
    TempDir dir;
    MakeFile(dir, "docs/keep.txt", 2);
    MakeFile(dir, "docs/skip.log", 2);
    MakeFolder(dir, "docs/empty");
    // A set, because the order in which a directory is walked is not fixed.
    std::set<std::wstring> seen;
    CFileInfoList list;
    // The call-back's return value decides on the entry: true leaves it out. What it writes to the
    // last argument becomes the integrity value of the record that is kept.
    list.SetExcludeFileCallback([&seen](const std::wstring& url, const std::wstring&,
                                        const std::wstring& name, const std::wstring&, std::uint64_t size,
                                        std::int64_t time, bool folder, std::wstring& integrity) {
        EXPECT_EQ(url, kUrl);
        EXPECT_EQ(folder, name == L"empty");
        EXPECT_EQ(size, folder ? 0u : 2u);
        // Compares two truth values: a file must come with a modification time, a folder with 0.
        EXPECT_EQ(time != 0, !folder);
        seen.insert(name);
        integrity = L"sum-" + name;
        // The length test comes first, because size() - 4 is unsigned and would wrap round for a
        // shorter name. For "skip.log", eight characters, the comparison starts at index 4.
        return name.size() > 4 && name.compare(name.size() - 4, 4, L".log") == 0;
    });
    AddUpload(list, Utf8ToWide(dir.file("docs")));
    // skip.log is in the set although it gets no record: the call-back is asked about an entry
    // before it is dropped.
    EXPECT_EQ(seen, (std::set<std::wstring>{L"keep.txt", L"skip.log", L"empty"}));
    ASSERT_EQ(list.FileInfoListCount(), 2);
    for (const auto& record : list.GetFileInfo(0, 2)) {
        EXPECT_NE(record->GetFileName(), L"skip.log");
        EXPECT_EQ(record->GetIntegrity(), L"sum-" + record->GetFileName());
    }
}

// A limit of 0 means no limit. The refusing limit leaves its own flag behind, and the records
// accepted before it stay in the list.
TEST(UploadFileList, LimitsEndTheWalkWithTheirStatus)
{
    TempDir dir;
    // Five files of 10 bytes and one of 1 make 6 files and 51 bytes, which is exactly what the
    // last case allows.
    for (int i = 0; i < 5; ++i) {
        MakeFile(dir, "five/f" + std::to_string(i), 10);
    }
    MakeFile(dir, "other.txt", 1);
    struct Case {
        std::uint64_t maxCount;
        std::uint64_t maxSize;
        int records;     // after both calls
        bool countError; // status 100013
        bool sizeError;  // status 100014
    };
    // With a size limit of 25 the first two files make 20 bytes and the third would make 30, so
    // two records remain. The case of 6 and 51 shows that reaching a limit exactly is no error.
    const Case cases[] = {
        {3, 0, 3, true, false},
        {0, 25, 2, false, true},
        {2, 25, 2, true, false}, // the third file breaks both: the count is tested first
        {6, 51, 6, false, false},
    };
    for (const auto& c : cases) {
        CFileInfoList list;
        list.SetMaxFileCount(c.maxCount);
        list.SetMaxTotalFileSize(c.maxSize);
        AddUpload(list, Utf8ToWide(dir.file("five")));
        // In the 25-byte case this file would still fit, 20 + 1 = 21, so its absence shows that
        // the refusal ended the listing and not the sum.
        AddUpload(list, Utf8ToWide(dir.file("other.txt"))); // nothing more once a limit refused a record
        EXPECT_EQ(list.FileInfoListCount(), c.records) << c.maxCount;
        EXPECT_EQ(list.IsMaxFileCountError(), c.countError) << c.maxCount;
        EXPECT_EQ(list.IsMaxTotalFileSizeError(), c.sizeError) << c.maxCount;
    }
}

TEST(UploadFileList, SingleFilesAndSpecialPaths)
{
    TempDir dir;
    MakeFile(dir, "one.txt", 4);
    MakeFolder(dir, "empty");
    MakeFolder(dir, "outer/inner");
    struct Case {
        std::string path;
        eTransferMode mode;
        std::wstring url;
        std::map<std::wstring, std::wstring> entries;
    };
    // An empty URL stops a plain upload but not one in NAS mode. "outer" holds only an empty
    // folder, so "inner" is recorded and "outer" is not.
    const Case cases[] = {
        {"one.txt", TRANSFER_MODE_PLAIN, kUrl, {{L"one.txt", L""}}},
        {"one.txt", TRANSFER_MODE_PLAIN, L"", {}},
        {"one.txt", TRANSFER_MODE_NAS, L"", {{L"one.txt", L""}}},
        {"missing", TRANSFER_MODE_PLAIN, kUrl, {}},
        {"empty", TRANSFER_MODE_PLAIN, kUrl, {{L"[d]empty", L""}}},
        {"outer", TRANSFER_MODE_PLAIN, kUrl, {{L"[d]inner", L""}}},
    };
    for (const auto& c : cases) {
        CFileInfoList list;
        AddUpload(list, Utf8ToWide(dir.file(c.path)), c.mode, false, c.url);
        EXPECT_EQ(Entries(list), c.entries) << c.path;
        // A path that gives no record must not be mistaken for one that ran into a limit.
        EXPECT_FALSE(list.IsMaxFileError());
    }

    // The same path twice gives two records.
    CFileInfoList list;
    AddUpload(list, Utf8ToWide(dir.file("one.txt")));
    AddUpload(list, Utf8ToWide(dir.file("one.txt")));
    ASSERT_EQ(list.FileInfoListCount(), 2);
    // The unique id is what tells two records of one path apart, so it cannot be derived from the
    // path alone.
    EXPECT_NE(list.GetUniqueIdFromFileInfoOrder(0), list.GetUniqueIdFromFileInfoOrder(1));
    EXPECT_EQ(list.GetFileInfo(0)->GetFileSize(), 4u);
}

// The padding fills up to the next multiple of 16 and adds a whole block when the size already is
// one: 1 gives 16, 16 gives 32, 17 gives 32. An empty file is the exception and stays at 0.
TEST(UploadFileList, EncryptedSizeIsPaddedToWholeBlocks)
{
    TempDir dir;
    const std::pair<std::size_t, std::uint64_t> cases[] = {{1, 16}, {16, 32}, {17, 32}, {0, 0}};
    const unsigned char key[32] = {};
    const unsigned char iv[16] = {};
    for (const auto& [size, encrypted] : cases) {
        // Each size gets its own file, so no case reads what another one wrote.
        const std::string name = "f" + std::to_string(size);
        MakeFile(dir, name, size);
        CFileInfoList list;
        list.InsertUploadFileInfo(TRANSFER_MODE_ENCRYPT, kUrl, L"", Utf8ToWide(dir.file(name)), L"", false,
                                  false, false, key, iv, L"", L"", "", "");
        // The mode chooses the record's class. A null result here means the list made some other
        // kind of record.
        auto record = std::dynamic_pointer_cast<CEncryptFileInfo>(list.GetFileInfo(0));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetEncryptFileSize(), encrypted) << size;
    }
}

TEST(UploadFileList, CompressArgumentAppliesToASingleFileOnly)
{
    TempDir dir;
    MakeFile(dir, "c/a.txt", 3);
    CFileInfoList single;
    // This overload takes one bool more than the call in AddUpload. All four are false here and in
    // the walk below, so the two calls differ in path and new name only.
    single.InsertUploadFileInfo(TRANSFER_MODE_COMPRESS, kUrl, L"", Utf8ToWide(dir.file("c/a.txt")),
                                L"new.txt", false, false, false, false, nullptr, nullptr, L"", L"", "", "");
    auto record = std::dynamic_pointer_cast<CCompressFileInfo>(single.GetFileInfo(0));
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->IsCompress());
    EXPECT_EQ(record->GetNewFileName(), L"new.txt");

    CFileInfoList walked;
    // The same false flags, but the path is a folder. The file found in it reports IsCompress() as
    // true, so the argument does not reach walked files.
    walked.InsertUploadFileInfo(TRANSFER_MODE_COMPRESS, kUrl, L"", Utf8ToWide(dir.file("c")), L"", false,
                                false, false, false, nullptr, nullptr, L"", L"", "", "");
    ASSERT_EQ(walked.FileInfoListCount(), 1);
    EXPECT_TRUE(walked.GetFileInfo(0)->IsCompress());
}

// Links and entries that are not plain files, walked and named alone: a link
// gives its target's size and its own modification time, a dangling link
// and a FIFO give nothing, a character device a passed-over placeholder.
TEST(UploadFileList, LinksAndEntriesThatAreNotFiles)
{
    TempDir dir;
    MakeFile(dir, "walk/target.bin", 7);
    boost::filesystem::create_symlink(dir.file("walk/target.bin"), dir.file("walk/link.bin"));
    // walk/gone is never created, which is what makes this link a dangling one.
    boost::filesystem::create_symlink(dir.file("walk/gone"), dir.file("walk/dangling"));
    ASSERT_EQ(::mkfifo(dir.file("walk/pipe").c_str(), 0600), 0);
    // Each pair holds the access time and then the modification time. Target and link get
    // different values so that the checks can tell whose time was reported.
    const timespec targetTimes[2] = {{1000000000, 0}, {1000000000, 0}};
    const timespec linkTimes[2] = {{1200000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("walk/target.bin").c_str(), targetTimes, 0), 0);
    // AT_SYMLINK_NOFOLLOW sets the time of the link itself. Without it the call would follow the
    // link and overwrite the target's time with 1200000000.
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("walk/link.bin").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);

    // What the exclusion call-back was told about one entry. It also covers entries that end up
    // without a record.
    struct Seen {
        std::uint64_t size;
        std::int64_t time;
        bool folder;
    };
    // Lists one path and notes each call-back by name. The list keeps a reference to the map
    // passed in, so that map has to outlive the list.
    const auto listed = [](const std::string& path, std::map<std::wstring, Seen>& seen) {
        auto list = std::make_unique<CFileInfoList>();
        list->SetExcludeFileCallback(
            [&seen](const std::wstring&, const std::wstring&, const std::wstring& name, const std::wstring&,
                    std::uint64_t size, std::int64_t time, bool folder, std::wstring&) {
                seen[name] = Seen{size, time, folder};
                return false;
            });
        AddUpload(*list, Utf8ToWide(path));
        return list;
    };

    std::map<std::wstring, Seen> seen;
    const auto walked = listed(dir.file("walk"), seen);
    EXPECT_EQ(Entries(*walked),
              (std::map<std::wstring, std::wstring>{{L"target.bin", L""}, {L"link.bin", L""}}));
    // operator[] would add an empty entry for a missing name, so the presence of the name is
    // checked first.
    ASSERT_EQ(seen.count(L"link.bin"), 1u);
    EXPECT_EQ(seen[L"link.bin"].size, 7u);
    EXPECT_EQ(seen[L"link.bin"].time, 1200000000);
    EXPECT_EQ(seen[L"target.bin"].time, 1000000000);
    // Both names reach the call-back, marked as folders with time 0, and still give no record in
    // the comparison above.
    for (const wchar_t* unexamined : {L"dangling", L"pipe"}) {
        ASSERT_EQ(seen.count(unexamined), 1u) << unexamined;
        EXPECT_TRUE(seen[unexamined].folder) << unexamined;
        EXPECT_EQ(seen[unexamined].time, 0) << unexamined;
    }

    // Expectations for one path named alone. Size and pass-over are looked at only when a record
    // is expected, and a time of -1 means that the time is not compared.
    struct Case {
        std::string path;
        std::map<std::wstring, std::wstring> entries;
        bool passedOver;
        std::uint64_t size;
        std::int64_t time;
    };
    const Case cases[] = {
        {dir.file("walk/link.bin"), {{L"link.bin", L""}}, false, 7, 1200000000},
        {dir.file("walk/dangling"), {}, false, 0, 0},
        {dir.file("walk/pipe"), {}, false, 0, -1},
        {"/dev/null", {{L"null", L""}}, true, 0, -1},
    };
    for (const auto& c : cases) {
        std::map<std::wstring, Seen> alone;
        const auto list = listed(c.path, alone);
        EXPECT_EQ(Entries(*list), c.entries) << c.path;
        // Without an expected entry there is no first record to look at.
        if (!c.entries.empty()) {
            auto record = std::dynamic_pointer_cast<CUploadFileInfo>(list->GetFileInfo(0));
            EXPECT_EQ(record->IsShouldTransferPass(), c.passedOver) << c.path;
            EXPECT_EQ(record->GetFileSize(), c.size) << c.path;
        }
        if (c.time >= 0 && !c.entries.empty()) {
            EXPECT_EQ(alone.begin()->second.time, c.time) << c.path;
        }
    }
}

namespace {

// What a listing left behind: each record's fields in the list's order, and
// each exclusion call (name, size) in the order it came, with whether it came
// on the listing thread.
struct Listing {
    std::vector<std::wstring> records;
    std::vector<std::wstring> exclusions;
    // Starts as true and is only ever combined by "and", so a single call on another thread leaves
    // it false.
    bool callbacksOnListingThread = true;
    bool countError = false;
    bool sizeError = false;
};

// Joins the compared fields into one text, so that two listings can be compared as plain vectors
// and a mismatch prints the differing record. The unique id is left out, because it differs
// between two records of the same path.
std::wstring RecordText(const CUploadFileInfo& record)
{
    return record.GetFilePath() + L"|" + record.GetFileName() + L"|" + std::to_wstring(record.GetFileSize()) +
           L"|" + record.GetFolderName() + L"|" + record.GetIntegrity() + L"|" + record.GetNewFileName() +
           L"|" +
           Utf8ToWide(record.GetRowId() + "|" + record.GetControlId() + "|" + record.GetPostDataToString()) +
           L"|" + record.GetURL(0) + L"|" + (record.IsFolder() ? L"d" : L"f") +
           (record.IsShouldTransferPass() ? L"p" : L"") + (record.IsSliceTransfer() ? L"s" : L"");
}

// The entries listed either by one call for all of them or by one call per
// entry, stop() asked before each entry either way.
Listing ListEntries(const std::vector<UploadListEntry>& entries, bool atOnce, std::uint64_t maxCount,
                    std::uint64_t maxSize, std::size_t stopBefore)
{
    Listing listing;
    const auto listingThread = std::this_thread::get_id();
    CFileInfoList list;
    list.SetMaxFileCount(maxCount);
    list.SetMaxTotalFileSize(maxSize);
    list.SetExcludeFileCallback([&](const std::wstring&, const std::wstring&, const std::wstring& name,
                                    const std::wstring&, std::uint64_t size, std::int64_t, bool,
                                    std::wstring& integrity) {
        listing.callbacksOnListingThread &= std::this_thread::get_id() == listingThread;
        listing.exclusions.push_back(name + L":" + std::to_wstring(size));
        integrity = L"sum-" + name;
        return name.find(L"skip") != std::wstring::npos;
    });
    std::size_t asked = 0;
    // Counts before it compares. With stopBefore 777 the first 777 questions answer false and the
    // next one true, so 777 entries are handled. With entries.size() it does not answer true while
    // asked once per entry.
    const auto stop = [&] { return ++asked > stopBefore; };
    // Stands in for absent post data in the one-by-one call, which takes a reference where the
    // entry has a pointer that may be null.
    static const WValue kNone;
    UploadListShared shared;
    shared.url = kUrl;
    shared.parentAsRoot = true;
    if (atOnce) {
        list.InsertUploadFileInfos(shared, entries, stop);
    } else {
        for (const UploadListEntry& entry : entries) {
            if (stop()) {
                break;
            }
            // Spells out by hand what the call above takes from the shared part and the entry. A
            // field given on one side only would make the two listings differ.
            list.InsertUploadFileInfo(TRANSFER_MODE_PLAIN, shared.url, L"", entry.localPath, entry.fileSize,
                                      entry.readFileSize, entry.newFileName,
                                      entry.postData ? *entry.postData : kNone, kNone, shared.parentAsRoot,
                                      false, entry.sliceTransfer, false, nullptr, nullptr, entry.rootPath,
                                      L"", entry.rowId, entry.controlId);
        }
    }
    for (const auto& record : list.GetFileInfo(0, list.GetFileInfoOrderSize())) {
        listing.records.push_back(RecordText(*std::dynamic_pointer_cast<CUploadFileInfo>(record)));
    }
    listing.countError = list.IsMaxFileCountError();
    listing.sizeError = list.IsMaxTotalFileSizeError();
    return listing;
}

// Gives whole seconds, or -1 when the file cannot be examined, which matches no time that the
// caller expects.
std::int64_t AccessTime(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_atim.tv_sec) : -1;
}

} // namespace

// Many paths named at once, files of every kind mixed in (excluded,
// unreadable, missing, special, folders, given sizes), more than one
// readability round of them: the same records, in the same order, the same
// exclusion calls on the listing thread, the same end at a limit or a stop,
// as the paths named one by one; and an excluded file is never read.
TEST(UploadFileList, ManyPathsAtOnceListAsOneByOne)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    MakeFile(dir, "walked/a.txt", 3);
    MakeFile(dir, "walked/skip-b.txt", 4);
    MakeFolder(dir, "empty");
    WValue postData(rapidjson::kObjectType);
    WDocument document;
    // The document is needed only for its allocator, which provides the memory of the added
    // member. Entries keep a pointer to postData, so both live as long as the test.
    postData.AddMember(L"k", L"v", document.GetAllocator());

    std::vector<UploadListEntry> entries;
    std::vector<std::string> skipped;
    // The returned reference is good only until the next add(), because emplace_back may move the
    // entries. The loop below therefore fills in an entry's fields before its switch adds another
    // path.
    const auto add = [&](const std::string& path) -> UploadListEntry& {
        entries.emplace_back();
        entries.back().localPath = Utf8ToWide(path);
        return entries.back();
    };
    for (int i = 0; i < 2600; ++i) {
        // Marks 5, 102, 199 and so on as "skip-", the text that the exclusion call-back in
        // ListEntries looks for.
        const std::string name = (i % 97 == 5 ? "skip-" : "f") + std::to_string(i) + ".bin";
        MakeFile(dir, "many/" + name, 1 + i % 7);
        UploadListEntry& entry = add(dir.file("many/" + name));
        if (name.compare(0, 4, "skip") == 0) {
            skipped.push_back(dir.file("many/" + name));
        }
        if (i % 50 == 0) {
            entry.rowId = "row" + std::to_string(i);
            entry.controlId = "box";
            entry.postData = &postData;
            entry.newFileName = L"new" + std::to_wstring(i);
            entry.sliceTransfer = true;
            entry.rootPath = Utf8ToWide(dir.path()) + L"/";
        }
        // These files are listed with a given size of 1000 instead of their real 1 to 7 bytes. The
        // real sizes of all 2600 add up to only 10394, so the size limit of 28000 is reached
        // through the given ones.
        if (i % 111 == 3) {
            entry.readFileSize = false;
            entry.fileSize = 1000;
        }
        // Puts the odd paths at scattered places between ordinary files, so that a wrong position
        // in the order shows. Nothing is expected of a single one; both ways of listing must agree
        // on it.
        switch (i) {
        case 10:
            add(dir.file("missing"));
            break;
        case 300:
            add(dir.file("pipe"));
            break;
        case 400:
            add("/dev/null");
            break;
        case 500:
            add("/proc/self/mem");
            break; // a regular file nobody can read
        case 600:
            add(dir.file("walked"));
            break;
        case 700:
            add(dir.file("empty"));
            break;
        case 800:
            add("");
            break;
        case 900:
            add(dir.file("many/f1.bin/"));
            break;
        default:
            break;
        }
    }
    // Read long ago but written since: a read of it would move its access time.
    const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    // Has to come after the files are written and before the first listing. With an access time
    // older than the modification time, a read moves it even on file systems that otherwise update
    // access times sparingly.
    for (const std::string& path : skipped) {
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    struct Case {
        std::uint64_t maxCount;
        std::uint64_t maxSize;
        std::size_t stopBefore;
    };
    const Case cases[] = {
        {0, 0, entries.size()},     // everything
        {1000, 0, entries.size()},  // the count limit, in the first round
        {2200, 0, entries.size()},  // the count limit, in the second round
        {0, 28000, entries.size()}, // the size limit, in the second round
        {0, 0, 777},                // stopped
    };
    for (const Case& c : cases) {
        const Listing oneByOne = ListEntries(entries, false, c.maxCount, c.maxSize, c.stopBefore);
        const Listing atOnce = ListEntries(entries, true, c.maxCount, c.maxSize, c.stopBefore);
        // Two empty listings would be equal as well, so a minimum is required. The tightest case
        // stops after 777 entries, a few of which give no record.
        EXPECT_GT(atOnce.records.size(), 700u) << c.maxCount << " " << c.maxSize << " " << c.stopBefore;
        EXPECT_EQ(atOnce.records, oneByOne.records) << c.maxCount << " " << c.maxSize << " " << c.stopBefore;
        EXPECT_EQ(atOnce.exclusions, oneByOne.exclusions)
            << c.maxCount << " " << c.maxSize << " " << c.stopBefore;
        EXPECT_TRUE(atOnce.callbacksOnListingThread);
        EXPECT_EQ(atOnce.countError, oneByOne.countError);
        EXPECT_EQ(atOnce.sizeError, oneByOne.sizeError);
        EXPECT_EQ(atOnce.countError, c.maxCount != 0);
        EXPECT_EQ(atOnce.sizeError, c.maxSize != 0);
    }
    // Checked after all the listings of both kinds, so a read in any one of them would show.
    for (const std::string& path : skipped) {
        EXPECT_EQ(AccessTime(path), 1000000000) << path;
    }
}

// An in-order run whose answers own memory (as a listing's records do): each
// index gets its own answer, in order, on the calling thread, while helpers
// check ahead; take returning false ends the run there, and a check that
// throws reaches the caller when its index comes in turn.
TEST(PathChecks, InOrderRunHandsEachIndexItsOwnAnswer)
{
    TempDir dir;
    // A real file for the checks to examine, so that they do file system work as a listing's do.
    WriteWholeFile(dir.file("probed"), "x");
    const std::string probed = dir.file("probed");
    struct Case {
        std::size_t count;
        std::size_t stopAt;  // take answers false there
        std::size_t throwAt; // the check of this index throws
    };
    // An index equal to the count is never reached, so it switches off the stop or the throw of
    // that case.
    const Case cases[] = {
        {5000, 5000, 5000}, // every index
        {5000, 1234, 5000}, // ended by take
        {5000, 5000, 3001}, // ended by a check
        {10, 10, 10},       // too few for helpers
    };
    for (const Case& c : cases) {
        const auto caller = std::this_thread::get_id();
        std::vector<std::size_t> taken;
        bool onCaller = true;
        bool ownAnswers = true;
        bool threw = false;
        try {
            TakePathChecksInOrder(
                c.count,
                [&](std::size_t i) {
                    if (i == c.throwAt) {
                        throw std::runtime_error("check");
                    }
                    struct stat status {};
                    auto answer = std::make_unique<std::string>(std::to_string(i));
                    if (::stat(probed.c_str(), &status) != 0) {
                        // Spoils the answer so that the comparison in take fails. A check may run
                        // on a helper thread, so the failure is handed over and not reported from
                        // here.
                        answer->clear();
                    }
                    return answer;
                },
                [&](std::size_t i, std::unique_ptr<std::string> answer) {
                    // take writes to these variables without a lock, which relies on its calls
                    // coming one at a time on the calling thread.
                    onCaller &= std::this_thread::get_id() == caller;
                    ownAnswers &= answer && *answer == std::to_string(i);
                    taken.push_back(i);
                    // The index where take answers false has itself been taken, hence the stopAt +
                    // 1 below.
                    return i != c.stopAt;
                });
        } catch (const std::runtime_error&) {
            threw = true;
        }
        // Ending at 1234 gives min(5000, 1235, 5000) = 1235 answers. A throw at 3001 gives 3001,
        // the indices 0 to 3000, even if a helper ran the throwing check earlier.
        const std::size_t end = std::min({c.count, c.stopAt + 1, c.throwAt});
        // An assertion, because the loop below indexes taken up to end.
        ASSERT_EQ(taken.size(), end) << c.count << " " << c.stopAt << " " << c.throwAt;
        for (std::size_t i = 0; i < end; ++i) {
            ASSERT_EQ(taken[i], i);
        }
        EXPECT_TRUE(onCaller);
        EXPECT_TRUE(ownAnswers) << c.count << " " << c.stopAt << " " << c.throwAt;
        EXPECT_EQ(threw, c.throwAt < c.count);
    }
}
