#pragma once

// The test transfer server as a child of a benchmark, and one upload job of
// the engine to it. Needs TOLV_TEST_SERVER (the server program's path).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/MergeUploadFileInfo.h"
#include "engine/merge/MergeUploadManagerThread.h"
#include "engine/upload/UploadManagerThread.h"
#include "tests/support/SlotJobOwner.h"

namespace tolv::bench {

// The test server on free ports of 127.0.0.1 (serving the root folder when
// one is given); its port, 0 when it did not come up.
class TestTransferServer {
public:
    // keepCipher: encrypted uploads are kept as they arrive, not decrypted
    // into the file once whole (reading and writing it all once more before
    // the completion's answer, which the pipe to "/store" has no step for),
    // for cases that do not compare the arrived file; the server's key pair
    // for them is made before it listens, as a server has its key before
    // the first encrypted completion.
    TestTransferServer(const std::string& folder, const std::string& state,
                       const std::string& root = std::string(), bool keepCipher = false)
    {
        const std::string out = folder + "/server.out";
        // Without the SHA-256 that the server keeps of each assembled
        // upload for the tests: "/store" (curl -T) has no such step, and
        // hashing the whole file before answering the completion would
        // be counted as the client's time. Likewise without the member
        // files the server writes of each merged slice for the tests
        // (one file made per member, one at a time): a merge upload
        // would be timed by the server's file system, not the client.
        std::vector<const char*> args = {
            TOLV_TEST_SERVER, "--address", "127.0.0.1",           "--port", "0", "--state", state.c_str(),
            "--skip-digest",  "1",         "--skip-member-files", "1"};
        if (!root.empty())
            args.insert(args.end(), {"--root", root.c_str()});
        if (keepCipher)
            args.insert(args.end(), {"--skip-decrypt", "1", "--key-at-start", "1"});
        args.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDOUT_FILENO);
            ::execv(TOLV_TEST_SERVER, const_cast<char* const*>(args.data()));
            _exit(127);
        }
        for (int i = 0; i < 200 && m_port == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            std::ifstream in(out);
            std::string word;
            while (in >> word) {
                if (word == "http")
                    in >> m_port;
            }
        }
    }
    ~TestTransferServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// One upload job of the engine; the file's unique id, empty when the job did
// not complete.
inline std::string EngineUpload(int port, const std::string& transferId, const std::string& source,
                                bool encrypt, const std::string& resumeFolder, int sessions,
                                std::int64_t sliceSize)
{
    const std::wstring base = Utf8ToWide("http://127.0.0.1:" + std::to_string(port));
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetTransferId(transferId);
    settings->SetServerInfoUrl(base + L"/up/info");
    settings->SetUploadSliceSize(sliceSize);
    settings->SetUploadSessionCount(sessions);
    settings->SetAutoSetting(false);
    settings->SetResumeInfoPath(Utf8ToWide(resumeFolder));
    const std::string key(32, 'k');
    const std::string iv(16, 'i');
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.data());
    if (encrypt) {
        settings->SetTransferMode(TRANSFER_MODE_ENCRYPT);
        settings->SetIsCrypt(true);
        settings->SetCryptKey(key);
        settings->SetCryptIV(iv);
    }
    auto list = std::make_shared<CFileInfoList>();
    list->InsertUploadFileInfo(encrypt ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN, base + L"/up/files",
                               L"", Utf8ToWide(source), L"", false, false, false,
                               encrypt ? keyBytes : nullptr, encrypt ? ivBytes : nullptr, L"", L"", "", "");
    list->IsFinishAdditionFile(true);
    const std::string fileId =
        list->GetFileInfoOrder().empty() ? std::string() : list->GetFileInfoOrder().front();
    CSlottedJob<CUploadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
    bool completed = false;
    job.SetTransferCompletedCallback([&] { completed = true; });
    return job.Run(false, false) && job.join() && completed ? fileId : std::string();
}

// One merge upload job of the engine, the files packed into its slices; true
// when the job completed. listing, when given, receives the seconds spent
// listing the files before the job starts.
inline bool EngineMergeUpload(int port, const std::string& transferId, const std::vector<std::string>& files,
                              const std::string& resumeFolder, int sessions, std::int64_t sliceSize,
                              double* listing = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    const std::wstring base = Utf8ToWide("http://127.0.0.1:" + std::to_string(port));
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetTransferId(transferId);
    settings->SetServerInfoUrl(base + L"/up/info");
    settings->SetUploadSliceSize(sliceSize);
    settings->SetUploadSessionCount(sessions);
    settings->SetAutoSetting(false);
    settings->SetResumeInfoPath(Utf8ToWide(resumeFolder));
    auto list = std::make_shared<CFileInfoList>();
    list->ReserveFileInfos(files.size());
    UploadListShared shared;
    shared.url = base + L"/up/files";
    std::vector<UploadListEntry> entries(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        entries[i].localPath = Utf8ToWide(files[i]);
    list->InsertUploadFileInfos(shared, entries, nullptr);
    list->IsFinishAdditionFile(true);
    auto record = std::make_shared<CMergeUploadFileInfo>();
    record->SetURL(base + L"/up/files");
    record->SetUniqueId(transferId);
    record->SetUniqueFileName(transferId);
    record->SetFilePath(Utf8ToWide(transferId));
    record->SetFileName(Utf8ToWide(transferId));
    CSlottedJob<CMergeUploadManagerThread> job(record, settings, list, CSpeedCheckData(), nullptr);
    if (listing)
        *listing = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool completed = false;
    job.SetTransferCompletedCallback([&] { completed = true; });
    return job.Run(false, false) && job.join() && completed;
}

} // namespace tolv::bench
