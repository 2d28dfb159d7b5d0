// Cost of the stored-value encryption and of the per-file rows that use it:
// the per-call time of each cipher operation, then 10,000 upload file rows
// and 10,000 download file rows written through the transfer-state manager,
// each written new and then written again. Run by hand:
//   build/bench/tolv_bench_stored_values
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/crypto/StoredValueCipher.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace {

using tolv::bench::BenchFolder;
using tolv::bench::Clock;
using tolv::bench::Seconds;

void PerCall(const char* what, int calls, const std::function<void(int)>& call)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        call(i);
    }
    std::printf("%-34s %8.2f us per call\n", what, Seconds(start) * 1e6 / calls);
}

std::shared_ptr<CUploadFileInfo> SmallFile(int i)
{
    auto file = std::make_shared<CUploadFileInfo>();
    const std::wstring name = L"file-" + std::to_wstring(i) + L".txt";
    file->SetUniqueId("unique-" + std::to_string(i));
    file->SetRowId(std::to_string(i));
    file->SetFileName(name);
    file->SetFilePath(L"/home/user/documents/many/" + name);
    file->SetFileSize(1024);
    file->SetURL(L"https://transfer.example/upload");
    file->SetNewFileName(name);
    file->SetFolderName(L"many");
    return file;
}

// Writes every record's row, then every one again: a file's row is written
// when it is listed, then again as the file progresses, over the row that
// is there.
template <typename Record, typename Write>
bool WriteTwice(const char* what, const std::vector<std::shared_ptr<Record>>& records, const Write& write)
{
    for (const std::string& pass : {std::string(what), std::string(what) + " (rewrite)"}) {
        const Clock::time_point start = Clock::now();
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (!write(records[i])) {
                std::fprintf(stderr, "%s: row %zu not written\n", pass.c_str(), i);
                return false;
            }
        }
        std::printf("%-34s %8.3f s for %zu rows\n", pass.c_str(), Seconds(start), records.size());
    }
    return true;
}

} // namespace

int main()
{
    BenchFolder folder;
    // Error logs of the run go to the bench folder, never to the machine's.
    setenv("TOLVANE_CONFIG_DIR", folder.Path().c_str(), 1);

    const std::string transferId = "5d0c7a61-2f4e-4b8a-9c3d-1e2f3a4b5c6d";
    const std::string value = "/home/user/documents/many/file-1234.txt";
    const unsigned char iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string storedText = EncryptStoredText(transferId, value);
    const std::string storedArray = EncryptStoredArray(transferId, iv, sizeof iv);

    constexpr int kCalls = 20000;
    PerCall("EncryptStoredText", kCalls, [&](int) { EncryptStoredText(transferId, value); });
    PerCall("EncryptStoredText (new record text)", kCalls,
            [&](int i) { EncryptStoredText(transferId + std::to_string(i), value); });
    PerCall("DecryptStoredText", kCalls, [&](int) {
        bool failed = false;
        DecryptStoredText(transferId, storedText, failed);
    });
    PerCall("EncryptStoredArray", kCalls, [&](int) { EncryptStoredArray(transferId, iv, sizeof iv); });
    PerCall("DecryptStoredArray", kCalls, [&](int) {
        unsigned char out[16];
        bool failed = false;
        DecryptStoredArray(transferId, storedArray, out, sizeof out, failed);
    });

    constexpr int kFiles = 10000;
    auto manager = std::make_shared<CTransferInfoDBManager>();
    manager->SetSqlitePath(folder.Path());
    if (!manager->CreateUploadFileInfoTable(transferId)) {
        std::fprintf(stderr, "the upload file store does not open\n");
        return EXIT_FAILURE;
    }
    std::vector<std::shared_ptr<CUploadFileInfo>> uploads;
    for (int i = 0; i < kFiles; ++i)
        uploads.push_back(SmallFile(i));
    if (!WriteTwice("InsertUploadFileInfo", uploads, [&](const auto& file) {
            return manager->InsertUploadFileInfo(transferId, "run", file);
        })) {
        return EXIT_FAILURE;
    }

    if (!manager->CreateDownloadFileInfoTable(transferId)) {
        std::fprintf(stderr, "the download file store does not open\n");
        return EXIT_FAILURE;
    }
    std::vector<std::shared_ptr<CDownloadFileInfo>> downloads;
    for (int i = 0; i < kFiles; ++i) {
        auto file = std::make_shared<CDownloadFileInfo>();
        const std::wstring name = L"file-" + std::to_wstring(i) + L".txt";
        file->SetUniqueId("unique-" + std::to_string(i));
        file->SetRowId(std::to_string(i));
        file->SetFileName(name);
        file->SetFileSize(1024);
        file->SetDownloadPath(L"/home/user/Downloads");
        file->SetNewFileName(name);
        file->SetTolvaneFileName(name + L".tlv0");
        downloads.push_back(std::move(file));
    }
    if (!WriteTwice("InsertDownloadFileInfo", downloads, [&](const auto& file) {
            return manager->InsertDownloadFileInfo(transferId, "run", file);
        })) {
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
