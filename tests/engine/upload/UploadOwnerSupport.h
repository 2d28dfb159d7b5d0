#pragma once

// Whole uploads the way an owner runs them: the test owner program
// (tests/owner) runs one job from a transfer request against the test
// transfer server, and the tests judge the run by what the server holds.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

namespace tolv::test {

// What one run of the owner reported (tests/owner/UploadOwner.h).
struct OwnerReport {
    std::string end; // empty when the run did not end by itself
    std::vector<std::string> lines;
    std::vector<std::string> confirms;
    std::string jobError;
    std::size_t slices = 0;
    std::size_t files = 0;
};

// A transfer request as the owner reads it.
struct OwnerRequest {
    std::string transferId;
    std::string serverInfoUrl;
    std::string transferServer;
    std::string viaUrl;
    // uploadCompleted goes here; none when empty.
    std::string completedUrl;
    std::vector<std::string> paths;
    std::int64_t sliceSize = 65536;
    int sessionCount = 4;
    bool highSpeed = true;
    int retryCount = 3;
    int retryDelay = 1;
    std::int64_t attachFileSize = 0;
    bool encrypt = false;
    std::string key; // 32 bytes
    std::string iv;  // 16 bytes
    // Further members, as JSON text without the braces ("\"a\":1,\"b\":2").
    std::string more;
    // Further members of "advanced", in the same form.
    std::string advanced;

    std::string Json() const;
};

class TestOwner {
public:
    TestOwner();
    const std::string& stateFolder() const { return state_.path(); }

    // Stores the request and runs it; answers and stop as the owner takes
    // them ("" for none).
    OwnerReport Run(const OwnerRequest& request, const std::vector<std::string>& options = {});
    // Runs the stored transfer again.
    OwnerReport Resume(const std::string& transferId, const std::vector<std::string>& options = {});
    // Starts a run and kills it (SIGKILL) once `slices` slice lines were
    // reported; false when the run ended first.
    bool RunAndKill(const std::vector<std::string>& arguments, std::size_t slices);
    std::vector<std::string> FirstRunArguments(const OwnerRequest& request);
    // The same for a request given as its JSON text (the download requests).
    OwnerReport Run(const std::string& requestJson, const std::vector<std::string>& options = {});
    std::vector<std::string> FirstRunArguments(const std::string& requestJson);
    std::vector<std::string> ResumeArguments(const std::string& transferId);

private:
    OwnerReport Collect(ChildProcess& process);
    TempDir state_;
    int requests_ = 0;
};

std::string TestOwnerProgram();

// Content of that size that differs at every position of a slice.
std::string PatternContent(std::size_t size, unsigned seed);
using testserver::HexText;
std::string Base64Of(const std::string& bytes);

// What the server holds of one transfer, judged by its events.
struct ServerVerdict {
    std::vector<UploadViolation> violations;
    // Successful completions (code 0, not a repeat) per file id.
    std::map<std::string, int> completions;
    // Slices sent again after the server held them whole.
    int resentCompleteSlices = 0;
    // The end words of uploadCompleted, in order.
    std::vector<std::string> endWords;
    // File ids by registered name.
    std::map<std::string, std::string> fileIdsByName;
};

ServerVerdict JudgeServer(const TransferTestServer& server, const std::string& transferId);
std::string Describe(const ServerVerdict& verdict);

} // namespace tolv::test
