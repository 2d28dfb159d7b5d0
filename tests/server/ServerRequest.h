#pragma once

// One request as the test transfer server received it: head, form fields and
// a bounded prefix of the body and of every part (upload probes send hundreds
// of megabytes; only their sizes are kept whole).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolv::testserver {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Bytes of a body or part value that are kept.
inline constexpr std::size_t kKeptBytes = 64 * 1024;

struct FormPart {
    HeaderList headers;
    std::string name;
    bool hasFilename = false;
    std::string filename;
    std::string contentType;
    std::uint64_t size = 0; // every byte of the value, also those not kept
    std::string value;      // the first kKeptBytes bytes
};

struct ServerRequest;

// Takes the data of a request as it streams in: the bytes of a form's file
// part, or the whole body of a request that is not a form.
class BodySink {
public:
    virtual ~BodySink() = default;
    // False: stop reading; the connection is closed without a reply.
    virtual bool Write(const char* data, std::size_t size) = 0;
    // Two pieces that follow each other in the body; a sink that can take
    // them in one step overrides this.
    virtual bool Write(const char* first, std::size_t firstSize, const char* second, std::size_t secondSize)
    {
        return (firstSize == 0 || Write(first, firstSize)) && (secondSize == 0 || Write(second, secondSize));
    }
    // The request ended, with all of its body or without.
    virtual void Finish(bool complete) = 0;
};

// Gives the sink of a request's data, or null for none: called with the
// request's head and the form parts before the data (all of them when
// `data` is null: a body that is not a form).
using SinkFactory = std::function<std::shared_ptr<BodySink>(
    const ServerRequest& head, const std::vector<FormPart>& partsBefore, const FormPart* data)>;

struct ServerRequest {
    std::string scheme; // "http" or "https"
    std::string peer;   // the client's address
    int localPort = 0;  // the port of the server that took the request
    // When its head had arrived: milliseconds of the machine's monotonic
    // clock, so that tests can tell how far apart two requests came.
    std::int64_t arrivedMs = 0;
    std::string method;
    std::string target;                       // as received
    std::string path;                         // target before "?", percent-decoded
    std::map<std::string, std::string> query; // decoded; the first of a repeated name
    HeaderList headers;
    bool keepAlive = true;

    std::uint64_t bodySize = 0;
    bool bodyComplete = false;
    std::string body;                        // the first kKeptBytes bytes
    std::vector<FormPart> parts;             // multipart bodies, in order
    std::map<std::string, std::string> form; // text fields of either form kind
    // The text fields as the server read them: decrypted with the pair that
    // opened "_action" ("meta" or "transfer"), or as sent ("" then).
    std::map<std::string, std::string> decoded;
    std::string decryptedWith;
    // The sink that took the request's data, if any (not recorded).
    std::shared_ptr<BodySink> sink;

    // Sets target, path and query.
    void SetTarget(const std::string& text);
    // First header of that name, compared without case; empty when none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // The first part of that name, or null; the names of all parts in order.
    const FormPart* Part(const std::string& name) const;
    std::vector<std::string> PartNames() const;
    std::string Query(const std::string& name, const std::string& otherwise = std::string()) const;
    std::int64_t QueryNumber(const std::string& name, std::int64_t otherwise) const;
    std::string Field(const std::string& name) const;
    std::string Decoded(const std::string& name) const;
};

std::string PercentDecode(const std::string& text, bool plusIsSpace);
bool EqualsNoCase(const std::string& a, const std::string& b);

// Collects a request body as it streams in: keeps the prefixes, splits a
// multipart body into its parts and reads the fields of a URL-encoded form.
class BodyCollector {
public:
    explicit BodyCollector(const ServerRequest& head, SinkFactory sinks = nullptr);
    void Feed(const char* data, std::size_t size);
    // A sink asked to stop reading.
    bool Aborted() const { return aborted_; }
    // Moves what was collected into the request.
    void Finish(bool complete, ServerRequest& request);

private:
    void FeedMultipart(const char* data, std::size_t size);
    void StartPart(const std::string& headerBlock);
    // Takes a fed piece without copying it while a part's value streams
    // through; false when the piece is left to the general parse.
    bool FeedValueInPlace(const char*& data, std::size_t& size);
    void AddToPart(const char* data, std::size_t size);
    void AddToPart(const char* first, std::size_t firstSize, const char* second, std::size_t secondSize);
    void ToSink(const char* data, std::size_t size);

    const ServerRequest& head_;
    SinkFactory sinks_;
    std::shared_ptr<BodySink> sink_;
    bool sinkAsked_ = false;
    std::size_t sinkPart_ = static_cast<std::size_t>(-1);
    bool aborted_ = false;
    bool multipart_ = false;
    bool urlEncoded_ = false;
    std::string delimiter_; // "\r\n--" and the boundary
    std::uint64_t size_ = 0;
    std::string kept_;
    std::vector<FormPart> parts_;

    enum class State { Preamble, PartHeaders, PartValue, Done };
    State state_ = State::Preamble;
    std::string pending_; // bytes not yet known to be value or delimiter
};

// The record file of a request ("key length\nbytes\n" entries), written by
// the server and read back by the tests (tests/support/TransferTestServer.h).
std::string FormatRecord(const ServerRequest& request);
ServerRequest ParseRecord(const std::string& record);

// Writes one numbered record file per request into a folder. Safe for many
// threads.
class RequestRecorder {
public:
    explicit RequestRecorder(std::string folder);
    void Record(const ServerRequest& request);

private:
    std::string folder_;
};

} // namespace tolv::testserver
