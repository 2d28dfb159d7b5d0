// Packing with the upload archive against Debian's zip at its default level,
// in the same run: a tree of small files, then one large file of 100 MiB and
// one of the size given (MiB, default 1024). Prints the time and archive size
// of both, and the peak resident memory of the packing here, which must stay
// flat from the smaller to the larger file.
//
//   tolv_bench_archive [large-MiB]

#include "BenchSupport.h"

#include "common/util/TextConversion.h"
#include "engine/archive/UploadArchive.h"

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
    for (std::size_t i = 0; i < block.size(); ++i) {
        value = value * 1103515245u + 12345u;
        block[i] = static_cast<char>("abcdefgh 0123456789\n"[(value >> 16) % 20]);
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

// Packs every regular file below root (names relative to it).
bool Pack(const std::string& root, const std::string& archivePath)
{
    CUploadArchive archive;
    if (!archive.Create(Utf8ToWide(archivePath)))
        return false;
    for (boost::filesystem::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (!boost::filesystem::is_regular_file(it->path()))
            continue;
        const std::string name = it->path().lexically_relative(root).generic_string();
        if (archive.AddFileEntry(name, Utf8ToWide(it->path().string()), SizeOf(it->path().string())) ==
            eArchiveEntryResult::Failed)
            return false;
    }
    return archive.Finish();
}

void Compare(const char* what, const std::string& root, const std::string& folder)
{
    const std::string ours = folder + "/ours.zip";
    const std::string theirs = folder + "/theirs.zip";
    ResetPeakRss();
    const auto start = Clock::now();
    const bool packed = Pack(root, ours);
    const double oursSeconds = Seconds(start);
    const long peak = PeakRssKiB();
    const double zipSeconds = RunCommand("cd '" + root + "' && zip -q -r '" + theirs + "' .");
    std::printf("%-22s archive %7.2f s %12llu bytes (peak RSS %ld KiB)%s | zip %7.2f s %12llu bytes\n", what,
                oursSeconds, static_cast<unsigned long long>(SizeOf(ours)), peak, packed ? "" : " FAILED",
                zipSeconds, static_cast<unsigned long long>(SizeOf(theirs)));
    boost::filesystem::remove(ours);
    boost::filesystem::remove(theirs);
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t largeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    BenchFolder folder;

    const std::string tree = folder.Path() + "/tree";
    for (int d = 0; d < 20; ++d) {
        const std::string sub = tree + "/d" + std::to_string(d);
        boost::filesystem::create_directories(sub);
        for (int f = 0; f < 100; ++f)
            WriteFile(sub + "/f" + std::to_string(f) + ".txt", 4096 + 37 * f,
                      static_cast<unsigned>(d * 100 + f));
    }
    Compare("2000 small files", tree, folder.Path());
    boost::filesystem::remove_all(tree);

    for (const std::uint64_t mib : {std::uint64_t(100), largeMiB}) {
        const std::string one = folder.Path() + "/one";
        boost::filesystem::create_directories(one);
        WriteFile(one + "/large.bin", mib << 20, 7);
        Compare((std::to_string(mib) + " MiB file").c_str(), one, folder.Path());
        boost::filesystem::remove_all(one);
    }
    return 0;
}
