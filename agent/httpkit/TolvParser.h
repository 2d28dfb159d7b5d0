#pragma once

// The base of every module of the agent's local HTTP server: reads one
// request's parameters from the kit. A GET's query string becomes byte-string
// parameters; a POST's body is read in chunks of at most 256 KiB and handed
// to Parsing, whose base form cuts a multipart body into fields as each part
// completes. A body that does not start like a multipart form is kept whole
// as form data and read as a URL-encoded form ("a=1&b=2": split at "&" and
// the first "=", then each name and value percent-decoded, "+" a blank).
// Subclasses that receive files override Parsing and take the file bytes
// from the same body buffer.
//
// The body is held once: field values are read where they arrived in the
// body buffer. What the request makes from its body (the held bytes, its
// field table, the wide copies of its fields, what a module parses from
// them) is charged to the request's share of the memory budget of all
// request bodies (when the server has one) before it is made; a request
// whose share is refused fails its Parse, or its module's step, and is
// answered as too large.
//
// Field names and values, and the query, are text: a request whose field or
// query is not well-formed UTF-8 or holds a NUL is refused, never cut.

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
    // a carried file); a request that needs more fails its Parse.
    static constexpr std::uint64_t MAX_HELD_BODY_BYTES = 32ull * 1024 * 1024;

    CTolvParser() = default;
    virtual ~CTolvParser();
    CTolvParser(const CTolvParser&) = delete;
    CTolvParser& operator=(const CTolvParser&) = delete;

    // True when the request was read; false when Content-Length is not a
    // number, the body cannot be read, a chunk, a field or the query was
    // refused, or the request's share of body memory was.
    bool Parse(mg_connection* connection);
    // One body chunk: base form extracts the complete multipart fields.
    virtual bool Parsing(const char* data, std::uint64_t count);
    virtual std::string GetResult() const { return m_result; }

    // The bytes before the first CR LF; empty when there is none.
    static std::string FindBoundary(const char* data, std::uint64_t count);
    // A field's value; empty when there is no such field.
    std::wstring GetValue(const std::wstring& name) const;
    bool HasField(const std::wstring& name) const;
    std::string GetQuery(const std::string& name) const;
    // The whole body of a request that was read and is no multipart form;
    // empty otherwise. Valid while the parser is not changed.
    std::string_view GetFormData() const;
    // The request failed because what its body makes would pass the bound
    // of one request or of all at once: it is answered as too large.
    bool BodyTooLarge() const { return m_bodyMemory.Refused(); }

protected:
    // Appends raw bytes under the body lock; false past the memory bound.
    bool AppendRaw(const char* data, std::uint64_t count);
    // Memory that the module makes from the body (a parsed document, a
    // copy) counted against the request's share; false (logged) when the
    // share is refused.
    bool ChargeBodyMemory(std::uint64_t bytes);
    // The wide copies of a field's value that the module makes while it
    // serves the request (0 for a field it never reads): charged when the
    // field is read into the table.
    virtual std::uint64_t WideCopiesOf(const std::wstring& name) const;

    // Where a field's value lies in m_post's kept bytes, and whether it is
    // still percent-encoded (a URL-encoded form's).
    struct Field {
        CUnperfectedPost::Span span;
        bool formEncoded = false;
    };

private:
    // First, so that it goes last: the memory it gives back, and to the
    // system after a large share, is free by then.
    CBodyMemoryShare m_bodyMemory;

protected:
    std::string m_boundary;
    std::map<std::wstring, Field> m_fields;
    std::mutex m_postMutex; // guards m_post; not recursive
    CUnperfectedPost m_post;
    std::string m_result;
    bool m_isMultipart = true;
    std::map<std::string, std::string> m_queries;

private:
    bool ParsePost(mg_connection* connection);
    bool ParseQuery(const std::string& query);
    // The fields of a URL-encoded body, held whole in m_post.
    bool TakeFormFields();
    // Enters a field of that (decoded) name in the table, charged to the
    // share; false (logged) when its name or value is no clean text or the
    // share refuses it.
    bool TakeField(std::string_view name, const Field& field);

    // Body bytes still to come after the chunk being parsed.
    std::uint64_t m_unreadBodyBytes = 0;
    // A body that is no multipart form was read whole; where it lies.
    bool m_formDataRead = false;
    CUnperfectedPost::Span m_formData;
};
