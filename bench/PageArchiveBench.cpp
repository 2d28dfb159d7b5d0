// The archive step of a compressed page upload (the page's batch of a folder
// packed into one archive, with a virtual-file row per entry in a real
// SQLite store) against Debian's zip -r of the same tree, in the same run: a
// tree of small files in sub-folders, then a folder holding one file of
// 100 MiB and one of the size given (MiB, default 1024). Prints time and
// archive size of both and the peak resident memory of the packing here,
// which must stay flat from the smaller to the larger file.
//
//   tolv_bench_page_archive [large-MiB]

#include "BenchSupport.h"

#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/uploadjob/PageUploadArchive.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tolv::bench;

// Bytes that compress somewhat, like real documents.
void WriteFile(const std::string& path, std::uint64_t size, unsigned seed)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    unsigned value = seed;
    for (char& c : block) {
        value = value * 1103515245u + 12345u;
        c = "abcdefgh 0123456789\n"[(value >> 16) % 20];
    }
    for (std::uint64_t written = 0; written < size;) {
        const std::uint64_t n = std::min<std::uint64_t>(block.size(), size - written);
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

std::uint64_t SizeOf(const std::string& path)
{
    boost::system::error_code error;
    const std::uint64_t size = boost::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The page's batch: the one folder, marked last.
std::string PackAsPage(const std::string& root, const std::string& stateFolder, const std::string& transferId)
{
    WDocument files;
    if (!ParseJson(files, Utf8ToWide("[{\"filePath\":\"" + root + "\"}]")))
        return std::string();
    CPageUploadArchive archive;
    const ePageArchiveBatch result =
        archive.AddBatch(files, true, Utf8ToWide(stateFolder), L"bench", transferId, [] { return false; });
    return result == ePageArchiveBatch::Finished ? WideToUtf8(archive.GetPath()) : std::string();
}

void Compare(const char* what, const std::string& root, const std::string& folder,
             const std::string& transferId)
{
    const std::string theirs = folder + "/theirs.zip";
    ResetPeakRss();
    const auto start = Clock::now();
    const std::string ours = PackAsPage(root, folder, transferId);
    const double oursSeconds = Seconds(start);
    const long peak = PeakRssKiB();
    // zip stores the folder's own name too, as the page archive does.
    const std::string parent = boost::filesystem::path(root).parent_path().string();
    const std::string name = boost::filesystem::path(root).filename().string();
    const double zipSeconds = RunCommand("cd '" + parent + "' && zip -q -r '" + theirs + "' '" + name + "'");
    std::printf(
        "%-22s page archive %7.2f s %12llu bytes (peak RSS %ld KiB)%s | zip -r %7.2f s %12llu bytes | "
        "ratio %.2f\n",
        what, oursSeconds, static_cast<unsigned long long>(SizeOf(ours)), peak, ours.empty() ? " FAILED" : "",
        zipSeconds, static_cast<unsigned long long>(SizeOf(theirs)),
        zipSeconds > 0 ? oursSeconds / zipSeconds : 0.0);
    std::fflush(stdout);
    if (!ours.empty())
        boost::filesystem::remove(ours);
    boost::filesystem::remove(theirs);
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t largeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    BenchFolder folder;
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->SetSqlitePath(folder.Path());
    db->CreateTable();

    const std::string tree = folder.Path() + "/tree";
    for (int d = 0; d < 20; ++d) {
        const std::string sub = tree + "/d" + std::to_string(d);
        boost::filesystem::create_directories(sub);
        for (int f = 0; f < 100; ++f)
            WriteFile(sub + "/f" + std::to_string(f) + ".txt", 4096 + 37 * f,
                      static_cast<unsigned>(d * 100 + f));
    }
    Compare("2000 small files", tree, folder.Path(), "bench-small");
    boost::filesystem::remove_all(tree);

    for (const std::uint64_t mib : {std::uint64_t(100), largeMiB}) {
        const std::string one = folder.Path() + "/one";
        boost::filesystem::create_directories(one);
        WriteFile(one + "/large.bin", mib << 20, 7);
        Compare((std::to_string(mib) + " MiB file").c_str(), one, folder.Path(),
                "bench-" + std::to_string(mib));
        boost::filesystem::remove_all(one);
    }
    CTransferInfoDBManager::FreeInstance();
    return 0;
}
