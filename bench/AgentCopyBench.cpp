// The agent's "copyFiles" command against cp -a on the same disk, one run
// each: a large tree (1,000 folders of 20 files of 16 KiB, plus one file of
// 1 GiB unless a size in MiB is given). Prints the seconds, their ratio, and
// the command's peak memory for a small and a large single file, which must
// not grow with the file size.
//
// tolv_bench_agent_copy [large-file MiB]

#include "BenchSupport.h"

#include "agent/command/CopyResults.h"
#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"

#include <vector>

namespace {

using namespace tolv::bench;
namespace fs = boost::filesystem;

// One "copyFiles" of the source into the destination; the seconds.
double CopyWithCommand(const fs::path& source, const fs::path& destination, std::wstring& result)
{
    WDocument param;
    ParseJson(param, Utf8ToWide(R"({"value":[")" + source.string() + R"("],"dest":")" + destination.string() +
                                R"(","overwrite":true})"));
    const auto start = Clock::now();
    result = CopyFilesResult(param);
    return Seconds(start);
}

// Seconds of cp -a and of the command, each once, and the command's peak
// memory in KiB.
void Compare(const char* name, const fs::path& source, const fs::path& root)
{
    const fs::path byCp = root / "by-cp";
    const fs::path byCommand = root / "by-command";
    fs::create_directories(byCp);
    fs::create_directories(byCommand);
    RunCommand("sync");
    const double cp = RunCommand("cp -a '" + source.string() + "' '" + byCp.string() + "/'");
    RunCommand("sync");
    std::wstring result;
    ResetPeakRss();
    const double command = CopyWithCommand(source, byCommand, result);
    const long peakKiB = PeakRssKiB();
    std::printf("%-36s cp -a %.3f s   copyFiles %.3f s   ratio %.2f   peak RSS %ld KiB\n", name, cp, command,
                command / cp, peakKiB);
    std::printf("  result: %.100s\n", WideToUtf8(result).c_str());
    fs::remove_all(byCp);
    fs::remove_all(byCommand);
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t largeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    BenchFolder folder;
    const fs::path root = folder.Path();

    const fs::path tree = root / "tree";
    for (int group = 0; group < 1000; ++group) {
        const fs::path sub =
            tree / ("group-" + std::to_string(group / 10)) / ("folder-" + std::to_string(group));
        fs::create_directories(sub);
        for (int i = 0; i < 20; ++i)
            WritePatternFile(sub / ("file-" + std::to_string(i) + ".dat"), 16384);
    }
    const fs::path smallFile = root / "small";
    fs::create_directories(smallFile);
    WritePatternFile(smallFile / "one.bin", 16u << 20);
    const fs::path largeFile = root / "large";
    fs::create_directories(largeFile);
    WritePatternFile(largeFile / "one.bin", largeMiB << 20);

    std::printf("copyFiles of the agent against cp -a (one run each)\n");
    Compare("tree: 20000 files of 16 KiB", tree, root);
    Compare("one file of 16 MiB", smallFile / "one.bin", root);
    Compare((std::string("one file of ") + std::to_string(largeMiB) + " MiB").c_str(), largeFile / "one.bin",
            root);
    return 0;
}
