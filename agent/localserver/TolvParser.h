#pragma once

// The base of every module of the agent's local HTTP server: reads one
// request's parameters from the kit. A GET's query string becomes byte-string
// parameters; a POST's body is read in chunks of at most 256 KiB and handed
// to Parsing, whose base form cuts a multipart body into fields as each part
// completes. A body that does not start like a multipart form is kept whole
// as form data. Subclasses that receive files override Parsing and take the
// file bytes from the same body buffer.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "agent/localserver/UnperfectedPost.h"

class mg_connection;

class CTolvParser {
public:
    // Largest body chunk handed to Parsing.
    static constexpr std::uint64_t CHUNK_SIZE = 262144;
    // Body bytes the parser keeps in memory at most (fields, raw form data,
    // a carried file); a request that needs more fails its Parse.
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
    std::wstring GetValue(const std::wstring& name) const;
    std::string GetQuery(const std::string& name) const;
    std::string GetFormData() const;

protected:
    // Appends raw bytes under the body lock; false past the memory bound.
    bool AppendRaw(const char* data, std::uint64_t count);

    std::string m_boundary;
    std::map<std::wstring, std::wstring> m_formFields;
    std::mutex m_postMutex;  // guards m_post; not recursive
    CUnperfectedPost m_post;
    std::string m_result;
    bool m_isMultipart = true;
    std::map<std::string, std::string> m_queries;
    std::string m_formData;

private:
    bool ParsePost(mg_connection* connection);
    void ParseQuery(const std::string& query);
};
