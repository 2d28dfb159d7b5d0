/*
 * Launches the test server as a child process and learns its ports from the lines it prints. From
 * then on the two sides share folders: the server writes request records, upload state and hold
 * markers there, and the methods read them afresh on each call, so a result is a snapshot that
 * later requests can outdate. Nothing is cached besides the ports.
 */
#include "tests/support/TransferTestServer.h"

#include "tests/support/OtherHost.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WaitUntil.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace tolv::test {

std::string TestServerProgram()
{
    return TestProgramDirectory() + "/tolv-test-server";
}

// An empty launcher makes the server program itself the command to run.
TransferTestServer::TransferTestServer(const std::string& address) : TransferTestServer(address, {}) {}

TransferTestServer::TransferTestServer(const OtherHost& host)
    : TransferTestServer(host.address(), host.Launcher())
{
}

TransferTestServer::TransferTestServer(const std::string& address, const std::vector<std::string>& launcher)
    : address_(address)
{
    const TestCertificateAuthority& ca = TestCa();
    // The launcher's words come first, then the server and its options; the first word becomes the
    // program and the rest its arguments. A launcher {"a", "b"} thus runs "a" with "b", the server
    // path and the options. Port 0 asks the system for a free port.
    std::vector<std::string> command = launcher;
    command.push_back(TestServerProgram());
    command.insert(command.end(), {"--address", address, "--port", "0", "--tls-port", "0", "--cert",
                                   ca.certFile, "--key", ca.keyFile, "--port2", "0", "--root", root_.path(),
                                   "--record", records_.path(), "--state", state_.path()});
    const std::string program = command.front();
    command.erase(command.begin());
    process_ = std::make_unique<ChildProcess>(program, command);
    std::string line;
    // Stops when all three ports are known or the output ends; in the latter case a port stays 0
    // and started() is false. The space in each prefix matters: "https 4001" does not start with
    // "http ", and its port is read from position 6.
    while ((port_ == 0 || tlsPort_ == 0 || port2_ == 0) && process_->ReadLine(line)) {
        if (line.rfind("http ", 0) == 0)
            port_ = std::stoi(line.substr(5));
        else if (line.rfind("https ", 0) == 0)
            tlsPort_ = std::stoi(line.substr(6));
        else if (line.rfind("http2 ", 0) == 0)
            port2_ = std::stoi(line.substr(6));
    }
}

std::vector<UploadEvent> TransferTestServer::UploadEvents() const
{
    return testserver::ReadUploadEvents(state_.path());
}

std::vector<UploadViolation> TransferTestServer::UploadViolations() const
{
    return testserver::ReadUploadViolations(state_.path());
}

std::vector<UploadEvent> TransferTestServer::DownloadEvents() const
{
    return testserver::ReadDownloadEvents(state_.path());
}

std::string TransferTestServer::UploadOutput(const std::string& transferId, const std::string& fileId) const
{
    return testserver::OutputPath(state_.path(), transferId, fileId);
}

std::set<std::string> TransferTestServer::RegisteredFolders() const
{
    // A set, so a folder registered twice appears once.
    std::set<std::string> paths;
    for (const RecordedRequest& record : Records())
        if (record.path.rfind("/ecm/regfol/", 0) == 0 && record.form.count("path"))
            paths.insert(record.form.at("path"));
    return paths;
}

bool TransferTestServer::FileSent(const std::string& transferId, const std::string& name) const
{
    std::string fileId;
    for (const UploadEvent& event : UploadEvents()) {
        // The order counts: an attachFileCompleted matches only after a getFileInfo of that name
        // gave the file id. A later getFileInfo of the same name replaces the id.
        if (event.transferId == transferId && event.verb == "getFileInfo" && event.Value("name") == name)
            fileId = event.fileId;
        if (!fileId.empty() && event.fileId == fileId && event.verb == "attachFileCompleted")
            return true;
    }
    return false;
}

std::size_t TransferTestServer::CompleteReports(const std::string& transferId) const
{
    std::size_t count = 0;
    // The condition adds 1 or 0 for each event, so repeated reports are counted each time.
    for (const UploadEvent& event : UploadEvents())
        count += event.transferId == transferId && event.verb == "uploadCompleted" &&
                 event.Value("status") == "complete";
    return count;
}

std::optional<std::string> TransferTestServer::MergeMember(const std::string& transferId,
                                                           const std::string& recordId,
                                                           const std::string& name) const
{
    namespace fs = boost::filesystem;
    // The member name "x" is a dummy: only the folder that would hold it is wanted.
    const fs::path members =
        fs::path(testserver::MemberPath(state_.path(), transferId, recordId, "", "x")).parent_path();
    if (!fs::exists(members))
        return std::nullopt;
    // Members are named by the hex of "<subFolder>/<name>".
    const std::string suffix = testserver::HexText("/" + name);
    // The slash belongs to the suffix, so "a.txt" finds "sub/a.txt" but not "sub/ba.txt". With the
    // same name in two sub-folders the one the directory lists first is returned, and that order
    // is not defined.
    for (fs::directory_iterator it(members), end; it != end; ++it) {
        const std::string file = it->path().filename().string();
        // The size test must come first, or the subtraction would wrap around for a shorter name
        // and compare would throw.
        if (file.size() >= suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::ifstream in(it->path().string(), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return std::nullopt;
}

std::string TransferTestServer::NarrowUrl(const std::string& pathAndQuery, bool tls) const
{
    return (tls ? "https://" : "http://") + address_ + ":" + std::to_string(tls ? tlsPort_ : port_) +
           pathAndQuery;
}

std::wstring TransferTestServer::Url(const std::string& pathAndQuery, bool tls) const
{
    std::string narrow = NarrowUrl(pathAndQuery, tls);
    // Widens byte by byte, which suits ASCII; other characters must arrive percent-encoded.
    return std::wstring(narrow.begin(), narrow.end());
}

std::vector<RecordedRequest> TransferTestServer::Records() const
{
    namespace fs = boost::filesystem;
    std::vector<std::string> files;
    for (fs::directory_iterator it(records_.path()), end; it != end; ++it)
        if (it->path().extension() == ".req")
            files.push_back(it->path().string());
    // A directory is listed in no defined order, so arrival order rests on the record names
    // sorting that way.
    std::sort(files.begin(), files.end());
    std::vector<RecordedRequest> requests;
    for (const std::string& file : files)
        requests.push_back(testserver::ParseRecord(ReadWholeFile(file)));
    return requests;
}

std::vector<RecordedRequest> TransferTestServer::WaitForRecords(std::size_t count) const
{
    std::vector<RecordedRequest> requests;
    // The condition keeps its last reading, so after a time-out the caller gets fewer than count
    // records and has to check the size.
    WaitUntil([&] { return (requests = Records()).size() >= count; }, std::chrono::seconds(20));
    return requests;
}

bool TransferTestServer::WaitForHold(const std::string& name) const
{
    const std::string held = state_.path() + "/holds/" + name + ".held";
    return WaitUntil([&] {
        boost::system::error_code error;
        // The error_code form turns a failed lookup into "not yet" instead of an exception.
        return boost::filesystem::exists(held, error);
    });
}

void TransferTestServer::Release(const std::string& name) const
{
    // The folder may not exist yet when a release comes before the hold.
    boost::filesystem::create_directories(state_.path() + "/holds");
    std::ofstream(state_.path() + "/holds/" + name + ".release").put('1');
}

} // namespace tolv::test
