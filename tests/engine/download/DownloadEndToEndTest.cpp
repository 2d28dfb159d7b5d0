// Whole downloads run by the test owner program against the test transfer
// server: every road a file's bytes can take, plain and encrypted, judged by
// the files left in the download folder and the server's record of the run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include "tests/engine/download/DownloadOwnerSupport.h"
#include "tests/engine/download/DownloadTestSupport.h"

namespace {

using namespace tolv::test;

constexpr std::size_t kSlice = 65536;

const std::string kKey = PatternContent(32, 11);
const std::string kIv = PatternContent(16, 12);

// A source of the server: where it lies under the root and its bytes; a
// folder entry, or a file listed smaller than it turns out to be.
struct DownloadSource {
    std::string path;
    std::string name;
    std::string content;
    bool folder = false;
    bool provisional = false;
};

// The size a provisional file is listed with: less than it holds.
constexpr std::uint64_t kListedPlainSize = 1000;

// How a mode points the request at the sources.
struct Mode {
    const char* name;
    std::function<void(DownloadRequest&, const TransferTestServer&, const std::vector<DownloadSource>&, bool)>
        apply;
};

// The URL path (and query) of a source as served, plain or encrypted.
std::string Served(const DownloadSource& source, bool encrypt)
{
    return encrypt ? "/enc/" + source.path + "?" + EncQuery(kKey, kIv) : "/" + source.path;
}

std::uint64_t ServedSize(const DownloadSource& source, bool encrypt)
{
    return encrypt ? CipherSize(source.content.size()) : source.content.size();
}

// One record per source, each URL from `url`.
void AddFiles(DownloadRequest& request, const std::vector<DownloadSource>& sources, bool encrypt,
              const std::function<DownloadFileEntry(const DownloadSource&)>& entry)
{
    for (const DownloadSource& source : sources) {
        DownloadFileEntry file = entry(source);
        file.name = source.name;
        file.size = ServedSize(source, encrypt);
        file.isFolder = source.folder;
        if (source.folder)
            file.size = 0;
        if (source.provisional) {
            file.tempSize = true;
            file.size = encrypt ? CipherSize(kListedPlainSize) : kListedPlainSize;
        }
        request.files.push_back(file);
    }
}

// Server file records of the sources, cut into slices, as a new-relay job
// hears of them.
std::string RelayRecords(const TransferTestServer& server, const std::vector<DownloadSource>& sources,
                         bool encrypt)
{
    std::string json = "[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].folder) {
            // As the server describes a folder: the entry itself, no bytes.
            json += std::string(i ? "," : "") + "{\"fileId\":\"nr-" + std::to_string(i) +
                    "\",\"printFileName\":\"" + sources[i].name +
                    "\",\"downloadUrl\":\"\",\"fileSize\":0,\"isFolder\":true,\"encrypt\":" +
                    (encrypt ? "1" : "0") + ",\"slice\":[{\"startOffset\":0,\"sliceSize\":0}]}";
            continue;
        }
        const std::uint64_t size = ServedSize(sources[i], encrypt);
        json += std::string(i ? "," : "") + "{\"fileId\":\"nr-" + std::to_string(i) +
                "\",\"printFileName\":\"" + sources[i].name + "\",\"downloadUrl\":\"" +
                server.NarrowUrl(Served(sources[i], encrypt)) + "\",\"fileSize\":" + std::to_string(size) +
                ",\"encrypt\":" + (encrypt ? "1" : "0") + ",\"slice\":[";
        for (std::uint64_t start = 0; start < size; start += kSlice)
            json += std::string(start ? "," : "") + "{\"startOffset\":" + std::to_string(start) +
                    ",\"sliceSize\":" + std::to_string(std::min<std::uint64_t>(kSlice, size - start)) + "}";
        json += "]}";
    }
    return json + "]";
}

const std::vector<Mode>& Modes()
{
    static const std::vector<Mode> modes = {
        {"direct",
         [](DownloadRequest& r, const TransferTestServer& s, const std::vector<DownloadSource>& sources,
            bool e) {
             AddFiles(r, sources, e,
                      [&](const DownloadSource& f) { return FileAt(s.NarrowUrl(Served(f, e))); });
         }},
        {"stream",
         [](DownloadRequest& r, const TransferTestServer& s, const std::vector<DownloadSource>& sources,
            bool e) {
             r.downloadType = "stream";
             r.useDownloadAction = true;
             AddFiles(r, sources, e,
                      [&](const DownloadSource& f) { return FileAt(s.NarrowUrl(Served(f, e))); });
         }},
        {"presignedWhole",
         [](DownloadRequest& r, const TransferTestServer& s, const std::vector<DownloadSource>& sources,
            bool e) {
             r.presigned = true;
             AddFiles(r, sources, e, [&](const DownloadSource& f) {
                 return FileAt(s.NarrowUrl("/presign" + Served(f, e)));
             });
         }},
        {"presignedSlices",
         [](DownloadRequest& r, const TransferTestServer& s, const std::vector<DownloadSource>& sources,
            bool e) {
             r.presigned = true;
             AddFiles(r, sources, e, [&](const DownloadSource& f) {
                 DownloadFileEntry file = FileAt(s.NarrowUrl("/presign" + Served(f, e)));
                 file.sliceTransfer = true;
                 return file;
             });
         }},
        {"relayFetch",
         [](DownloadRequest& r, const TransferTestServer& s, const std::vector<DownloadSource>& sources,
            bool e) {
             AddFiles(r, sources, e, [&](const DownloadSource& f) {
                 DownloadFileEntry file = FileAt(s.NarrowUrl(Served(f, e)));
                 file.viaUrl = s.NarrowUrl("/relay-fetch");
                 return file;
             });
         }},
        {"relaySliceInfo",
         [](DownloadRequest& r, const TransferTestServer& s, const std::vector<DownloadSource>&, bool e) {
             r.sliceInfoUrl = s.NarrowUrl("/relay/src?sliceSize=" + std::to_string(kSlice) + "&perReply=2" +
                                          (e ? "&" + EncQuery(kKey, kIv) : std::string()));
             r.relayTransferId = "relay-" + r.transferId;
         }},
        {"newRelay",
         [](DownloadRequest& r, const TransferTestServer& s, const std::vector<DownloadSource>& sources,
            bool e) {
             r.newRelay = true;
             r.relayFiles = RelayRecords(s, sources, e);
         }},
        {"pagedList",
         [](DownloadRequest& r, const TransferTestServer& s, const std::vector<DownloadSource>&, bool e) {
             r.fileListUrl =
                 s.NarrowUrl("/list/src?pageSize=2" + (e ? "&" + EncQuery(kKey, kIv) : std::string()));
         }},
    };
    return modes;
}

struct ModeCase {
    std::size_t mode;
    bool encrypt;
};

std::ostream& operator<<(std::ostream& out, const ModeCase& c)
{
    return out << Modes()[c.mode].name << (c.encrypt ? "Encrypted" : "Plain");
}

class DownloadRoadTest : public ::testing::TestWithParam<ModeCase> {};

// Files of no byte, one short slice and several slices with a short last
// one arrive exactly, no partial file stays, and the run is reported once.
TEST_P(DownloadRoadTest, EveryFileArrivesWhole)
{
    const ModeCase& c = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir target;
    ASSERT_EQ(::mkdir(server.root().file("src").c_str(), 0755), 0);
    std::vector<DownloadSource> sources;
    const std::vector<std::size_t> sizes = {0, 1000, 3 * kSlice + 17};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        sources.push_back({"src/" + name, name, PatternContent(sizes[i], static_cast<unsigned>(i + 1))});
        WriteWholeFile(server.root().file(sources.back().path), sources.back().content);
    }

    DownloadRequest request;
    request.transferId = "road-" + std::string(Modes()[c.mode].name) + (c.encrypt ? "-enc" : "-plain");
    request.serverInfoUrl = server.NarrowUrl("/info");
    request.completedUrl = server.NarrowUrl("/completed");
    request.downloadPath = target.path();
    request.encrypt = c.encrypt;
    request.key = kKey;
    request.iv = kIv;
    Modes()[c.mode].apply(request, server, sources, c.encrypt);

    TestOwner owner;
    const OwnerReport report = owner.Run(request.Json());
    ASSERT_EQ(report.end, "complete") << ::testing::PrintToString(report.lines);
    EXPECT_TRUE(report.jobError.empty()) << report.jobError;
    EXPECT_EQ(report.files, sources.size());

    std::vector<std::string> expected;
    for (const DownloadSource& source : sources) {
        const std::string got = ReadFileBytes(target.file(source.name));
        EXPECT_TRUE(got == source.content)
            << source.name << ": " << got.size() << " bytes of " << source.content.size();
        expected.push_back(source.name);
    }
    std::vector<std::string> left = FilesBelow(target.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected) << "no partial file stays";

    const std::vector<UploadEvent> events = server.DownloadEvents();
    EXPECT_EQ(CountDownloadEvents(events, "downloadCompleted"), 1u);
    if (std::string(Modes()[c.mode].name) == "stream") {
        EXPECT_EQ(CountDownloadEvents(events, "DownloadStart"), sources.size());
        EXPECT_EQ(CountDownloadEvents(events, "DownloadComplete"), sources.size());
    }
}

std::vector<ModeCase> AllModeCases()
{
    std::vector<ModeCase> cases;
    for (std::size_t mode = 0; mode < Modes().size(); ++mode) {
        cases.push_back({mode, false});
        cases.push_back({mode, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Roads, DownloadRoadTest, ::testing::ValuesIn(AllModeCases()),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             return ::testing::PrintToString(info.param);
                         });

// A folder entry and a file of provisional size, in every mode that can
// name them: the folder is made, the file grows past its listed size to its
// whole bytes, and the run is reported once.
struct ShapeCase {
    std::size_t mode;
    bool encrypt;
    // The mode names files of provisional size (the server's own lists and
    // records carry sizes that are final).
    bool provisional;
};

std::ostream& operator<<(std::ostream& out, const ShapeCase& c)
{
    return out << Modes()[c.mode].name << (c.encrypt ? "Encrypted" : "Plain");
}

class DownloadShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(DownloadShapeTest, AFolderIsMadeAndAProvisionalFileGrowsToItsWholeBytes)
{
    const ShapeCase& c = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir target;
    ASSERT_EQ(::mkdir(server.root().file("src").c_str(), 0755), 0);
    // The relay lists the server's folder: an empty folder is its entry.
    ASSERT_EQ(::mkdir(server.root().file("src/sub").c_str(), 0755), 0);
    std::vector<DownloadSource> sources;
    sources.push_back({"src/sub", "sub", std::string(), true, false});
    if (c.provisional) {
        sources.push_back({"src/grow.bin", "grow.bin", PatternContent(3 * kSlice + 17, 5), false, true});
        WriteWholeFile(server.root().file(sources.back().path), sources.back().content);
    }

    DownloadRequest request;
    request.transferId = "shape-" + std::string(Modes()[c.mode].name) + (c.encrypt ? "-enc" : "-plain");
    request.serverInfoUrl = server.NarrowUrl("/info");
    request.completedUrl = server.NarrowUrl("/completed");
    request.downloadPath = target.path();
    request.encrypt = c.encrypt;
    request.key = kKey;
    request.iv = kIv;
    Modes()[c.mode].apply(request, server, sources, c.encrypt);

    TestOwner owner;
    const OwnerReport report = owner.Run(request.Json());
    ASSERT_EQ(report.end, "complete") << ::testing::PrintToString(report.lines);
    EXPECT_TRUE(report.jobError.empty()) << report.jobError;

    struct stat status {};
    EXPECT_EQ(::lstat(target.file("sub").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    std::vector<std::string> expected;
    for (const DownloadSource& source : sources) {
        if (source.folder)
            continue;
        const std::string got = ReadFileBytes(target.file(source.name));
        EXPECT_TRUE(got == source.content)
            << source.name << ": " << got.size() << " bytes of " << source.content.size();
        expected.push_back(source.name);
    }
    EXPECT_EQ(FilesBelow(target.path()), expected) << "no partial file stays";
    EXPECT_EQ(CountDownloadEvents(server.DownloadEvents(), "downloadCompleted"), 1u);
}

std::vector<ShapeCase> AllShapeCases()
{
    std::vector<ShapeCase> cases;
    for (std::size_t mode = 0; mode < Modes().size(); ++mode) {
        const std::string name = Modes()[mode].name;
        // A paged list names files only.
        if (name == "pagedList")
            continue;
        // Files sent as slice objects, and the relay's records, have sizes
        // that are final.
        const bool provisional = name != "presignedSlices" && name != "relaySliceInfo" && name != "newRelay";
        cases.push_back({mode, false, provisional});
        cases.push_back({mode, true, provisional});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, DownloadShapeTest, ::testing::ValuesIn(AllShapeCases()),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                             return ::testing::PrintToString(info.param);
                         });

} // namespace
