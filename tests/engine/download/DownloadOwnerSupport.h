#pragma once

// Whole downloads the way an owner runs them: the test owner program runs one
// download job from a request (tests/owner/DownloadOwner.h) against the test
// transfer server, and the tests judge the files it leaves and what the
// server answered.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/upload/UploadOwnerSupport.h"

namespace tolv::test {

struct DownloadFileEntry {
    std::string url;
    std::string name;
    std::uint64_t size = 0;
    std::string folder;
    bool isFolder = false;
    bool tempSize = false;
    std::string viaUrl;
    bool sliceTransfer = false;
};

// An entry that fetches the URL; the rest as the caller sets it.
DownloadFileEntry FileAt(const std::string& url);

struct DownloadRequest {
    std::string transferId;
    std::string serverInfoUrl;
    std::string downloadPath;
    std::int64_t sliceSize = 65536;
    int sessionCount = 3;
    int retryCount = 2;
    int retryDelay = 0;
    std::string downloadType = "direct";
    bool presigned = false;
    bool via = false;
    std::string integrity;
    bool useDownloadAction = false;
    bool encrypt = false;
    std::string key; // 32 bytes
    std::string iv;  // 16 bytes
    // "downloadCompleted" goes here; none when empty.
    std::string completedUrl;
    std::vector<DownloadFileEntry> files;
    std::string fileListUrl;
    std::string sliceInfoUrl;
    std::string relayTransferId;
    bool newRelay = false;
    // Server file records handed to a new-relay job, as a JSON array.
    std::string relayFiles;
    // Further members, as JSON text without the braces.
    std::string more;

    std::string Json() const;
};

// The query that names the AES-256-CBC stream of a served file.
std::string EncQuery(const std::string& key, const std::string& iv);
// The size of that stream for a plain size (an empty file stays empty).
std::uint64_t CipherSize(std::uint64_t plainSize);

// The files below a folder (relative paths, "/" between parts), links
// included, folders left out.
std::vector<std::string> FilesBelow(const std::string& folder);

// How often each verb the server's download routes answered for this run.
std::size_t CountDownloadEvents(const std::vector<UploadEvent>& events, const std::string& verb);

} // namespace tolv::test
