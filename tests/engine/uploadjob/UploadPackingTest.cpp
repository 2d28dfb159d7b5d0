#include "engine/uploadjob/UploadPacking.h"

#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "engine/archive/UploadArchive.h"
#include "tests/support/ArchiveReaders.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace tolv::test;
namespace fs = boost::filesystem;

namespace {

class UploadPackingTest : public CapturedLogTest {
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        fs::create_directories(source_.file("p/photos/sub/empty"));
        WriteWholeFile(source_.file("p/photos/a.jpg"), "jpeg a");
        WriteWholeFile(source_.file("p/photos/sub/b.jpg"), "jpeg b");
        WriteWholeFile(source_.file("p/photos/.hidden"), "dot");
        WriteWholeFile(source_.file("p/x.txt"), "text x");
        fs::create_directories(source_.file("p/lonely"));
    }

    WDocument Files(const std::wstring& json)
    {
        WDocument document;
        EXPECT_TRUE(ParseJson(document, json));
        return document;
    }

    std::wstring Path(const std::string& relative) const { return Utf8ToWide(source_.file(relative)); }

    eUploadPackResult Pack(const std::wstring& json, std::function<bool()> isTerminate = nullptr)
    {
        WDocument files = Files(json);
        UploadPackingHooks hooks;
        hooks.isTerminate = std::move(isTerminate);
        hooks.recordEntry = [this](const PackedUploadEntry& entry) { entries_.push_back(entry); };
        return PackUploadFiles(files, Utf8ToWide(resume_.path()), archive_, hooks);
    }

    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const PackedUploadEntry& entry : entries_)
            names.insert(WideToUtf8(entry.entryName));
        return names;
    }

    std::size_t FilesInArchiveFolder() const
    {
        const std::string folder = resume_.file("compress");
        if (!fs::exists(folder))
            return 0;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    TempDir source_;
    TempDir resume_;
    CUploadArchive archive_;
    std::vector<PackedUploadEntry> entries_;
};

TEST_F(UploadPackingTest, WalkedFoldersLeaveTheirOwnNameOut)
{
    const std::wstring json = L"[{\"filePath\":\"" + Path("p/photos") +
                              L"\",\"rowID\":\"r1\",\"boxId\":\"b1\",\"yelInfo\":{\"k\": 1}}, \"" +
                              Path("p/x.txt") + L"\", {\"filePath\":\"" + Path("p/lonely") +
                              L"/\",\"rowID\":\"r3\"}]";
    ASSERT_EQ(Pack(json), eUploadPackResult::Packed);

    EXPECT_EQ(Names(),
              (std::set<std::string>{"a.jpg", "sub/b.jpg", "sub/empty/", ".hidden", "x.txt", "lonely"}));
    const std::string archive = WideToUtf8(archive_.GetPath());
    EXPECT_EQ(fs::path(archive).parent_path().string(), resume_.file("compress"));
    EXPECT_EQ(fs::path(archive).extension().string(), ".zip");
    EXPECT_EQ(fs::path(archive).stem().string().size(), 36u) << "a UUID names the archive";

    for (const PackedUploadEntry& entry : entries_) {
        const std::string name = WideToUtf8(entry.entryName);
        const bool walked = name != "x.txt" && name != "lonely";
        SCOPED_TRACE(name);
        EXPECT_EQ(entry.fileId.size(), 36u);
        if (walked) {
            EXPECT_EQ(entry.rowId, "") << "walked items carry no row id";
            EXPECT_EQ(entry.boxId, "b1");
            EXPECT_EQ(entry.yelInfo, L"{\"k\":1}");
            EXPECT_EQ(entry.monitoringPath, Path("p/photos"));
        } else {
            EXPECT_EQ(entry.monitoringPath, Path("p"));
        }
    }
    const auto lonely = std::find_if(entries_.begin(), entries_.end(),
                                     [](const PackedUploadEntry& e) { return e.entryName == L"lonely"; });
    ASSERT_NE(lonely, entries_.end());
    EXPECT_TRUE(lonely->isFolder);
    EXPECT_EQ(lonely->rowId, "r3");

    const auto unzip = UnzipTest(archive);
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const auto listing = PythonZipListing(archive, source_.file("out"));
    ASSERT_EQ(listing.status, 0) << listing.output;
    EXPECT_EQ(ReadWholeFile(source_.file("out/sub/b.jpg")), "jpeg b");
    EXPECT_EQ(ReadWholeFile(source_.file("out/.hidden")), "dot");
    EXPECT_EQ(ReadWholeFile(source_.file("out/x.txt")), "text x");
}

TEST_F(UploadPackingTest, EmptyListGivesAnEmptyArchive)
{
    ASSERT_EQ(Pack(L"[]"), eUploadPackResult::Packed);
    EXPECT_EQ(fs::file_size(WideToUtf8(archive_.GetPath())), 98u);
    EXPECT_TRUE(entries_.empty());
}

TEST_F(UploadPackingTest, BadElementsAndMissingPathsAreLeftOutAndLogged)
{
    const std::wstring json = L"[7, null, {\"filePath\":\"" + Path("missing") + L"\"}, [\"" +
                              Path("p/x.txt") + L"\"], \"" + Path("p/x.txt") + L"\"]";
    ASSERT_EQ(Pack(json), eUploadPackResult::Packed);
    EXPECT_EQ(Names(), (std::set<std::string>{"x.txt"}));
    EXPECT_NE(ErrorLog().find("neither a path nor an object"), std::string::npos);
    EXPECT_NE(ErrorLog().find("missing"), std::string::npos);
}

TEST_F(UploadPackingTest, StopsAndFailuresLeaveNoArchive)
{
    // Stopped in the middle of the walk.
    int checks = 0;
    EXPECT_EQ(Pack(L"[\"" + Path("p/photos") + L"\"]", [&checks] { return ++checks > 2; }),
              eUploadPackResult::Stopped);
    EXPECT_EQ(FilesInArchiveFolder(), 0u);

    // Stopped before the first element.
    EXPECT_EQ(Pack(L"[\"" + Path("p/x.txt") + L"\"]", [] { return true; }), eUploadPackResult::Stopped);
    EXPECT_EQ(FilesInArchiveFolder(), 0u);

    // Not a list.
    EXPECT_EQ(Pack(L"{\"filePath\":\"x\"}"), eUploadPackResult::Failed);
    EXPECT_EQ(FilesInArchiveFolder(), 0u);

    // The archive folder cannot be made: a file stands in its way.
    TempDir blocked;
    WriteWholeFile(blocked.file("compress"), "not a folder");
    WDocument files = Files(L"[]");
    EXPECT_EQ(PackUploadFiles(files, Utf8ToWide(blocked.path()), archive_, UploadPackingHooks{}),
              eUploadPackResult::Failed);
}

} // namespace
