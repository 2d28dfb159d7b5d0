// The tray's "copyFiles" command against cp -r in the same run: one large
// file (1 GiB unless a size in MiB is given) and 10,000 small files in 100
// folders. Prints the seconds of each, their ratio and the command's peak
// memory, which must not grow with the file size.
//
// tolv_bench_copy_files [large-file MiB]

#include "BenchSupport.h"

#include "tray/commands/TolvTrayWebsocketModule.h"

#include <fstream>
#include <vector>

namespace {

using namespace tolv::bench;
namespace fs = boost::filesystem;

// One "copyFiles" of the source into the destination folder; the seconds.
double CopyWithCommand(const fs::path& source, const fs::path& destination, std::string& reply)
{
    const std::string param = R"({\"value\":[\")" + source.string() + R"(\"],\"dest\":\")" +
                              destination.string() + R"(\",\"overwrite\":true})";
    CTolvTrayWebsocketModule module;
    bool isFile = false;
    const auto start = Clock::now();
    reply = module.Run(R"({"action":"copyFiles","param":")" + param + R"("})", nullptr, isFile);
    return Seconds(start);
}

void Compare(const char* name, const fs::path& source, const fs::path& root)
{
    double best[2] = {1e9, 1e9};
    long peakKiB = 0;
    std::string reply;
    for (int round = 0; round < 2; ++round) {
        const fs::path byCp = root / ("cp-" + std::to_string(round));
        const fs::path byCommand = root / ("command-" + std::to_string(round));
        fs::create_directories(byCp);
        fs::create_directories(byCommand);
        // Each goes first once: the one after pays for the other's writes
        // being flushed.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0) {
                best[0] =
                    std::min(best[0], RunCommand("cp -r '" + source.string() + "' '" + byCp.string() + "/'"));
            } else {
                ResetPeakRss();
                best[1] = std::min(best[1], CopyWithCommand(source, byCommand, reply));
                peakKiB = std::max(peakKiB, PeakRssKiB());
            }
        }
        fs::remove_all(byCp);
        fs::remove_all(byCommand);
    }
    std::printf("%-24s cp -r %.3f s   copyFiles %.3f s   ratio %.2f   peak RSS %ld KiB\n", name, best[0],
                best[1], best[1] / best[0], peakKiB);
    std::printf("  reply: %.120s\n", reply.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t largeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    BenchFolder folder;
    const fs::path root = folder.Path();

    const fs::path large = root / "large";
    fs::create_directories(large);
    WritePatternFile(large / "one.bin", largeMiB << 20);
    const fs::path small = root / "small";
    for (int group = 0; group < 100; ++group) {
        const fs::path sub = small / ("group-" + std::to_string(group));
        fs::create_directories(sub);
        for (int i = 0; i < 100; ++i)
            WritePatternFile(sub / ("file-" + std::to_string(i) + ".dat"), 4096);
    }
    std::printf("copyFiles against cp -r (best of 2, warm cache)\n");
    Compare((std::to_string(largeMiB) + " MiB file").c_str(), large / "one.bin", root);
    Compare("10000 files of 4 KiB", small, root);
    return 0;
}
