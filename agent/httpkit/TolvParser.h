#pragma once

// The base of every module of the agent's local HTTP server: reads one
// request's parameters from the kit. A GET's query string becomes byte-string
// parameters; a POST's body is read in chunks of at most 256 KiB and handed
// to Parsing, whose base form cuts a multipart body into fields as each part
// completes. A body that does not start like a multipart form is kept whole
// as form data. Subclasses that receive files override Parsing and take the
// file bytes from the same body buffer.
//
// The body is held once: field values are read where they arrived in the
// body buffer, and the bytes the buffer holds count against the memory
// budget of all request bodies of the local server (when one runs).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/httpkit/BodyMemory.h"
#include "agent/httpkit/UnperfectedPost.h"

class mg_connection;

class CTolvParser {
public:
    // Largest body chunk handed to Parsing.
    static constexpr std::uint64_t CHUNK_SIZE = 262144;
    // Body bytes the parser keeps in memory at most (fields, raw form data,
    // a carried file); a request that needs more fails its Parse, as does
    // one whose bytes would pass the budget of all request bodies.
    static constexpr std::uint64_t MAX_HELD_BODY_BYTES = 32ull * 1024 * 1024;

    CTolvParser() = default;
    virtual ~CTolvParser();
    CTolvParser(const CTolvParser&) = delete;
    CTolvParser& operator=(const CTolvParser&) = delete;

    // True when the request was read; false when Content-Length is not a
    // number, the body cannot be read or a chunk was refused.
    bool Parse(mg_connection* connection);
    // One body chunk: base form extracts the complete multipart fields.
    virtual bool Parsing(const char* data, std::uint64_t count);
    virtual std::string GetResult() const { return m_result; }

    // The bytes before the first CR LF; empty when there is none.
    static std::string FindBoundary(const char* data, std::uint64_t count);
    // A field's value (up to a NUL byte); empty when there is no such field.
    std::wstring GetValue(const std::wstring& name) const;
    bool HasField(const std::wstring& name) const;
    std::string GetQuery(const std::string& name) const;
    // The whole body of a request that was read and is no multipart form;
    // empty otherwise. Valid while the parser is not changed.
    std::string_view GetFormData() const;

protected:
    // Appends raw bytes under the body lock; false past the memory bound.
    bool AppendRaw(const char* data, std::uint64_t count);
    // Counts working copies of up to `factor` times the held body (a field
    // converted to wide text) against the memory budget of request bodies;
    // false (logged) when they would pass it. Small bodies always pass.
    bool CoverWorkingCopies(std::uint64_t factor);
    // The field's value is held in the body buffer at span.
    void SetField(const std::wstring& name, const CUnperfectedPost::Span& span) { m_fields[name] = span; }

    std::string m_boundary;
    // Field values, where they lie in m_post's kept bytes.
    std::map<std::wstring, CUnperfectedPost::Span> m_fields;
    std::mutex m_postMutex;  // guards m_post; not recursive
    CUnperfectedPost m_post;
    std::string m_result;
    bool m_isMultipart = true;
    std::map<std::string, std::string> m_queries;

private:
    bool ParsePost(mg_connection* connection);
    void ParseQuery(const std::string& query);

    CBodyMemoryShare m_bodyMemory;
    // Body bytes still to come after the chunk being parsed.
    std::uint64_t m_unreadBodyBytes = 0;
    // A body that is no multipart form was read whole.
    bool m_formDataRead = false;
};
