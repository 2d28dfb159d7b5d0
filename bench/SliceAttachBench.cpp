// Cost of attaching many slices to one file record: one by one (each
// insertion merges the whole slice map) against the batch that the stored-
// slice loads use, and the load of 10,001 stored upload slices. Run by hand:
//   build/bench/tolv_bench_slice_attach
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace {

using tolv::bench::BenchFolder;
using tolv::bench::Clock;
using tolv::bench::Seconds;

// Unfinished slices, as a resumed upload stores them: none merges, so the
// map keeps them all.
std::vector<std::shared_ptr<CFileSlice>> Slices(std::uint64_t count)
{
    std::vector<std::shared_ptr<CFileSlice>> slices;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto slice = std::make_shared<CFileSlice>();
        slice->SetTransferStartOffset(i * 10);
        slice->SetTransferEndOffset(i * 10 + 9);
        slice->SetTotalTransferBytes(5);
        slices.push_back(slice);
    }
    return slices;
}

} // namespace

int main()
{
    BenchFolder folder;
    // Error logs of the run go to the bench folder, never to the machine's.
    setenv("TOLVANE_CONFIG_DIR", folder.Path().c_str(), 1);

    constexpr std::uint64_t kSlices = 10001;
    {
        CUploadFileInfo file;
        const auto slices = Slices(kSlices);
        const Clock::time_point start = Clock::now();
        for (const auto& slice : slices) {
            file.InsertFileSlices(slice);
        }
        std::printf("%-34s %8.3f s for %llu slices\n", "InsertFileSlices one by one", Seconds(start),
                    static_cast<unsigned long long>(kSlices));
    }
    for (std::uint64_t count : {kSlices, 10 * kSlices}) {
        CUploadFileInfo file;
        const auto slices = Slices(count);
        const Clock::time_point start = Clock::now();
        file.AttachFileSlices(slices);
        std::printf("%-34s %8.3f s for %llu slices\n", "AttachFileSlices", Seconds(start),
                    static_cast<unsigned long long>(count));
    }

    const std::string transferId = "5d0c7a61-2f4e-4b8a-9c3d-1e2f3a4b5c6d";
    auto manager = std::make_shared<CTransferInfoDBManager>();
    manager->SetSqlitePath(folder.Path());
    if (!manager->CreateUploadFileSliceTable(transferId)) {
        std::fprintf(stderr, "the upload slice store does not open\n");
        return EXIT_FAILURE;
    }
    auto stored = std::make_shared<CUploadFileInfo>();
    stored->SetUniqueId("unique-1");
    for (const auto& slice : Slices(kSlices)) {
        if (!manager->InsertUploadFileSlice(transferId, stored, slice)) {
            std::fprintf(stderr, "slice row not written\n");
            return EXIT_FAILURE;
        }
    }
    auto loaded = std::make_shared<CUploadFileInfo>();
    loaded->SetUniqueId("unique-1");
    const Clock::time_point start = Clock::now();
    if (!manager->LoadUploadFileSlice(transferId, loaded) || loaded->GetFileSliceCount() != kSlices) {
        std::fprintf(stderr, "the stored slices did not load\n");
        return EXIT_FAILURE;
    }
    std::printf("%-34s %8.3f s for %llu slices\n", "LoadUploadFileSlice", Seconds(start),
                static_cast<unsigned long long>(kSlices));
    return EXIT_SUCCESS;
}
