/*
 * Turns a DownloadRequest into the JSON text that a run of the test owner takes, and holds helpers
 * for both ends of such a run. Beforehand a test builds entries with FileAt, using EncQuery and
 * CipherSize when the file is served encrypted, and calls Json on the filled request. Afterwards
 * FilesBelow lists what lies on disk and CountDownloadEvents tallies the server's answers.
 */
#include "tests/engine/download/DownloadOwnerSupport.h"
#include "tests/support/JsonQuote.h"

#include <sstream>

#include <boost/filesystem.hpp>

namespace tolv::test {

namespace {

const char* Flag(bool value)
{
    return value ? "true" : "false";
}

} // namespace

DownloadFileEntry FileAt(const std::string& url)
{
    DownloadFileEntry entry;
    entry.url = url;
    return entry;
}

std::string DownloadRequest::Json() const
{
    std::ostringstream json;
    json << "{\"kind\":\"download\",\"transferId\":" << JsonQuoted(transferId)
         << ",\"serverInfoUrl\":" << JsonQuoted(serverInfoUrl)
         << ",\"downloadPath\":" << JsonQuoted(downloadPath) << ",\"sliceSize\":" << sliceSize
         << ",\"sessionCount\":" << sessionCount << ",\"retryCount\":" << retryCount
         << ",\"retryDelay\":" << retryDelay << ",\"downloadType\":" << JsonQuoted(downloadType)
         << ",\"presigned\":" << Flag(presigned) << ",\"via\":" << Flag(via)
         << ",\"integrity\":" << JsonQuoted(integrity)
         << ",\"useDownloadAction\":" << Flag(useDownloadAction);
    // Only encrypt decides here: a caller may fill key and iv for a plain run too, and they stay
    // out of the request.
    if (encrypt)
        json << ",\"advanced\":{\"security\":true,\"key\":" << JsonQuoted(Base64Of(key))
             << ",\"iv\":" << JsonQuoted(Base64Of(iv)) << "}";
    if (!completedUrl.empty())
        json << ",\"transferCompletedEvent\":{\"use\":true,\"url\":" << JsonQuoted(completedUrl) << "}";
    json << ",\"files\":[";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const DownloadFileEntry& f = files[i];
        json << (i ? "," : "") << "{\"url\":" << JsonQuoted(f.url) << ",\"name\":" << JsonQuoted(f.name)
             << ",\"size\":" << f.size << ",\"folder\":" << JsonQuoted(f.folder)
             << ",\"isFolder\":" << Flag(f.isFolder) << ",\"tempSize\":" << Flag(f.tempSize)
             << ",\"viaUrl\":" << JsonQuoted(f.viaUrl) << ",\"sliceTransfer\":" << Flag(f.sliceTransfer)
             << "}";
    }
    json << "]";
    if (!fileListUrl.empty())
        json << ",\"fileListUrl\":" << JsonQuoted(fileListUrl);
    // relayTransferId travels only with sliceInfoUrl; set alone, it is dropped.
    if (!sliceInfoUrl.empty())
        json << ",\"downloadSliceInfoUrl\":" << JsonQuoted(sliceInfoUrl)
             << ",\"relayTransferId\":" << JsonQuoted(relayTransferId);
    // relayFiles and more go in unescaped, so they must already be valid JSON text; more must not
    // start with a comma, as one is written before it.
    if (newRelay)
        json << ",\"newRelay\":true,\"relayFiles\":" << (relayFiles.empty() ? "[]" : relayFiles);
    if (!more.empty())
        json << "," << more;
    json << "}";
    return json.str();
}

std::string EncQuery(const std::string& key, const std::string& iv)
{
    return "key=" + HexText(key) + "&iv=" + HexText(iv);
}

std::uint64_t CipherSize(std::uint64_t plainSize)
{
    // Padding adds 1 to 16 bytes, so an exact multiple of 16 grows by a whole block: 15 gives 16,
    // 16 gives 32, 70000 gives 70016.
    return plainSize == 0 ? 0 : (plainSize / 16 + 1) * 16;
}

std::vector<std::string> FilesBelow(const std::string& folder)
{
    namespace fs = boost::filesystem;
    std::vector<std::string> files;
    boost::system::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Looks at the link itself, not its target, so a link to a directory is not skipped as a
        // directory.
        const fs::file_status status = it->symlink_status(error);
        if (fs::is_directory(status))
            continue;
        files.push_back(fs::relative(it->path(), folder, error).generic_string());
    }
    return files;
}

std::size_t CountDownloadEvents(const std::vector<UploadEvent>& events, const std::string& verb)
{
    std::size_t count = 0;
    for (const UploadEvent& event : events)
        if (event.verb == verb)
            ++count;
    return count;
}

} // namespace tolv::test
