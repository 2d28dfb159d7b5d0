/*
 * Runs the owner program as a child process and turns what it prints, and what the server
 * recorded, into values a test can compare. A request becomes JSON text, then a file in the state
 * folder, then command-line arguments; the lines the child prints come back as a report or are
 * counted towards a kill. Runs of one TestOwner share its state folder, so a resume has to go
 * through the object that made the first run. The verdict on a transfer is drawn from the server's
 * records alone, not from the owner's report.
 */
#include "tests/engine/upload/UploadOwnerSupport.h"

#include <csignal>
#include <sstream>

#include "common/crypto/Encryption.h"
#include "tests/support/JsonQuote.h"

namespace tolv::test {

std::string TestOwnerProgram()
{
    return TestProgramDirectory() + "/tolv-test-owner";
}

// The 32-bit state wraps on overflow, so size and seed alone decide the bytes: a test can build
// the same content again to compare, and a shorter content is the start of a longer one with the
// same seed.
std::string PatternContent(std::size_t size, unsigned seed)
{
    std::string content(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat in short cycles:
        // the lowest byte would come round every 256 positions.
        content[i] = static_cast<char>(state >> 24);
    }
    return content;
}

std::string Base64Of(const std::string& bytes)
{
    return CEncryption().StringEncryptBase64(bytes);
}

// Only values passed through JsonQuoted are escaped. `advanced` and `more` go in as they stand, so
// they have to be valid members without a leading or trailing comma.
std::string OwnerRequest::Json() const
{
    std::ostringstream json;
    json << "{\"kind\":\"upload\",\"transferId\":" << JsonQuoted(transferId)
         << ",\"serverInfoUrl\":" << JsonQuoted(serverInfoUrl)
         << ",\"transferServer\":" << JsonQuoted(transferServer) << ",\"viaUrl\":" << JsonQuoted(viaUrl)
         << ",\"sliceSize\":" << sliceSize << ",\"sessionCount\":" << sessionCount
         << ",\"isHighSpeed\":" << (highSpeed ? "true" : "false") << ",\"retryCount\":" << retryCount
         << ",\"retryDelay\":" << retryDelay << ",\"attachFileSize\":" << attachFileSize;
    if (encrypt || !advanced.empty()) {
        json << ",\"advanced\":{";
        if (encrypt)
            json << "\"security\":true,\"key\":" << JsonQuoted(Base64Of(key))
                 << ",\"iv\":" << JsonQuoted(Base64Of(iv));
        // The comma stands only between two halves that are both there: `"a":1` in `advanced`
        // gives {"a":1} alone, and {"security":true,"key":...,"iv":...,"a":1} with encryption.
        json << (encrypt && !advanced.empty() ? "," : "") << advanced << "}";
    }
    if (!completedUrl.empty())
        json << ",\"transferCompletedEvent\":{\"use\":true,\"url\":" << JsonQuoted(completedUrl) << "}";
    json << ",\"files\":[";
    for (std::size_t i = 0; i < paths.size(); ++i)
        json << (i ? "," : "") << "{\"path\":" << JsonQuoted(paths[i]) << "}";
    json << "]";
    if (!more.empty())
        json << "," << more;
    json << "}";
    return json.str();
}

TestOwner::TestOwner() = default;

std::vector<std::string> TestOwner::FirstRunArguments(const OwnerRequest& request)
{
    return FirstRunArguments(request.Json());
}

std::vector<std::string> TestOwner::FirstRunArguments(const std::string& requestJson)
{
    // The counter rises before use, so the files are request-1.json, request-2.json and so on, and
    // a later request leaves the earlier ones in place.
    const std::string file = state_.file("request-" + std::to_string(++requests_) + ".json");
    WriteWholeFile(file, requestJson);
    return {"--state", state_.path(), "--request", file};
}

std::vector<std::string> TestOwner::ResumeArguments(const std::string& transferId)
{
    return {"--state", state_.path(), "--resume", transferId};
}

// Reads on after the "end" line, so lines printed behind it are kept too. If "end" or "joberror"
// came twice, the last one would stand.
OwnerReport TestOwner::Collect(ChildProcess& process)
{
    OwnerReport report;
    std::string line;
    // A whole job may take a while under the sanitizers: the bound only
    // guards against a hang.
    while (process.ReadLine(line, 120000)) {
        report.lines.push_back(line);
        // A match at position 0 is a prefix test: "end complete" leaves "complete".
        if (line.rfind("end ", 0) == 0)
            report.end = line.substr(4);
        else if (line.rfind("confirm ", 0) == 0)
            report.confirms.push_back(line.substr(8));
        else if (line.rfind("joberror ", 0) == 0)
            report.jobError = line.substr(9);
        else if (line.rfind("slice ", 0) == 0)
            ++report.slices;
        else if (line.rfind("file ", 0) == 0)
            ++report.files;
    }
    return report;
}

OwnerReport TestOwner::Run(const OwnerRequest& request, const std::vector<std::string>& options)
{
    return Run(request.Json(), options);
}

OwnerReport TestOwner::Run(const std::string& requestJson, const std::vector<std::string>& options)
{
    std::vector<std::string> arguments = FirstRunArguments(requestJson);
    arguments.insert(arguments.end(), options.begin(), options.end());
    ChildProcess process(TestOwnerProgram(), arguments);
    return Collect(process);
}

OwnerReport TestOwner::Resume(const std::string& transferId, const std::vector<std::string>& options)
{
    std::vector<std::string> arguments = ResumeArguments(transferId);
    arguments.insert(arguments.end(), options.begin(), options.end());
    ChildProcess process(TestOwnerProgram(), arguments);
    return Collect(process);
}

// The count starts anew with each run, so a resumed run is killed by its own slice lines and not
// by those of the run before.
bool TestOwner::RunAndKill(const std::vector<std::string>& arguments, std::size_t slices)
{
    ChildProcess process(TestOwnerProgram(), arguments);
    std::string line;
    std::size_t seen = 0;
    while (process.ReadLine(line, 120000)) {
        if (line.rfind("end ", 0) == 0)
            return false;
        // The counter moves only on slice lines, as the prefix is tested first. With `slices` 3
        // the third such line brings the kill; 0 acts like 1.
        if (line.rfind("slice ", 0) == 0 && ++seen >= slices) {
            ::kill(process.pid(), SIGKILL);
            return true;
        }
    }
    return false;
}

ServerVerdict JudgeServer(const TransferTestServer& server, const std::string& transferId)
{
    ServerVerdict verdict;
    for (const UploadViolation& violation : server.UploadViolations())
        if (violation.transferId == transferId)
            verdict.violations.push_back(violation);
    for (const UploadEvent& event : server.UploadEvents()) {
        if (event.transferId != transferId)
            continue;
        // A name registered again, as after a resume, takes the file id of its latest event. A
        // file that was never completed has no entry in `completions`, so a lookup there has to
        // allow for a missing key.
        if (event.verb == "getFileInfo" && !event.Value("name").empty())
            verdict.fileIdsByName[event.Value("name")] = event.fileId;
        else if (event.verb == "attachFileCompleted" && event.Value("code") == "0" &&
                 event.Value("repeat").empty())
            ++verdict.completions[event.fileId];
        else if ((event.verb == "attachFile" || event.verb == "put") && event.Value("wasComplete") == "1")
            ++verdict.resentCompleteSlices;
        else if (event.verb == "uploadCompleted")
            verdict.endWords.push_back(event.Value("status"));
    }
    return verdict;
}

std::string Describe(const ServerVerdict& verdict)
{
    std::ostringstream out;
    for (const UploadViolation& violation : verdict.violations)
        out << "violation " << violation.fileId << ": " << violation.rule << "\n";
    out << "resent complete slices " << verdict.resentCompleteSlices << "\n";
    for (const auto& entry : verdict.completions)
        out << "completions " << entry.first << " " << entry.second << "\n";
    for (const std::string& word : verdict.endWords)
        out << "uploadCompleted " << word << "\n";
    return out.str();
}

} // namespace tolv::test
