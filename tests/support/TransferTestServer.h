#pragma once

// The tests' side of tolv-test-server (tests/server): starts it on free
// ports of one loopback address, HTTP, HTTPS (with the test authority's
// server certificate) and a second HTTP port, over a root folder and an
// upload state folder of the test's own, and reads back the record of every
// request it received and what its upload routes hold.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/server/DownloadRecord.h"
#include "tests/server/ServerRequest.h"
#include "tests/server/UploadRecord.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace tolv::test {

// What the server recorded of one request (see tests/server/ServerRequest.h).
using RecordedRequest = testserver::ServerRequest;
using RecordedPart = testserver::FormPart;
using UploadEvent = testserver::UploadEvent;
using UploadViolation = testserver::UploadViolation;

class OtherHost;

class TransferTestServer {
public:
    // address: the loopback address to listen on.
    explicit TransferTestServer(const std::string& address = "127.0.0.1");
    // On another machine, at its address.
    explicit TransferTestServer(const OtherHost& host);

    bool started() const { return port_ > 0 && tlsPort_ > 0 && port2_ > 0; }
    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    // The second plain port (redirect_port, pre-signed URLs).
    int port2() const { return port2_; }
    pid_t pid() const { return process_->pid(); }
    // The folder whose files the server serves.
    const TempDir& root() const { return root_; }
    // "http://<address>:<port>" + pathAndQuery (https with the TLS port).
    std::wstring Url(const std::string& pathAndQuery, bool tls = false) const;
    std::string NarrowUrl(const std::string& pathAndQuery, bool tls = false) const;

    // The requests received so far, in arrival order.
    std::vector<RecordedRequest> Records() const;
    // The folders the document routes were asked to register so far, by
    // their server paths.
    std::set<std::string> RegisteredFolders() const;
    // Waits (bounded, against a hang only) until at least count records exist.
    std::vector<RecordedRequest> WaitForRecords(std::size_t count) const;

    // What the upload routes (/up/, PUT /put/) acted on, in order, and the
    // order rules the client broke (tests/server/UploadModel.h).
    const std::string& stateFolder() const { return state_.path(); }
    std::vector<UploadEvent> UploadEvents() const;
    std::vector<UploadViolation> UploadViolations() const;
    // Whether the server completed the file of that name of the transfer
    // (its getFileInfo, then attachFileCompleted for its id).
    bool FileSent(const std::string& transferId, const std::string& name) const;
    // The end reports that told the server every file of the transfer is in.
    std::size_t CompleteReports(const std::string& transferId) const;
    // The path of the file assembled from an upload, once completed.
    std::string UploadOutput(const std::string& transferId, const std::string& fileId) const;
    // What a merge upload's record (recordId) rebuilt of its member of that
    // name, in whichever sub-folder; none when it holds no such member.
    std::optional<std::string> MergeMember(const std::string& transferId, const std::string& recordId,
                                           const std::string& name) const;
    // What the download verbs answered, in order (tests/server/DownloadRecord.h).
    std::vector<UploadEvent> DownloadEvents() const;

    // A request scripted with "hold=NAME" (tests/server/VerbScript.h):
    // waits (bounded, against a hang only) until the server holds it, and
    // lets its reply go.
    bool WaitForHold(const std::string& name) const;
    void Release(const std::string& name) const;

private:
    TransferTestServer(const std::string& address, const std::vector<std::string>& launcher);

    std::string address_;
    TempDir root_;
    TempDir records_;
    TempDir state_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    int tlsPort_ = 0;
    int port2_ = 0;
};

// Path of the built test server.
std::string TestServerProgram();

} // namespace tolv::test
