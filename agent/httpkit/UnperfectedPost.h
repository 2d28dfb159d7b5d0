#pragma once

// The body bytes of one request, held once: the parts already taken as
// form fields stay where they arrived (their values are read in place),
// followed by the bytes received and not yet consumed ("pending"). Bytes
// are appended at the back; the pending ones are cut at either end, and
// complete multipart parts are taken from their front.

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/httpkit/MappedBytes.h"

class CUnperfectedPost {
public:
    // Where a field's value lies among the held bytes.
    struct Span {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    CUnperfectedPost() = default;
    CUnperfectedPost(const CUnperfectedPost&) = delete;
    CUnperfectedPost& operator=(const CUnperfectedPost&) = delete;

    // False, keeping nothing, when the memory cannot be had.
    bool PushData(const char* data, std::uint64_t count);
    // The pending bytes; null while there are none. Valid until the next
    // change.
    const char* GetData() const
    {
        return m_pendingStart < m_bytes.size() ? m_bytes.data() + m_pendingStart : nullptr;
    }
    std::uint64_t GetWrittenSize() const { return m_bytes.size() - m_pendingStart; }
    // Every byte held: the kept parts and the pending bytes.
    std::uint64_t GetHeldSize() const { return m_bytes.size(); }
    // Drops the pending bytes.
    void Clear();
    // Null or 0: Clear; otherwise the pending bytes become a copy of these.
    void Reset(const char* data, std::uint64_t count);
    // Drop the first or last n pending bytes; n at or above their count
    // empties them.
    void Remove_First_Of(std::uint64_t count);
    void Remove_Last_Of(std::uint64_t count);
    // Gives back all memory, kept parts included.
    void Release();

    // Takes the first complete pending part (up to the next separator, or
    // up to the closing delimiter for the last part) when it is a plain
    // field: its bytes are kept, and name and value tell where they lie (the
    // closing delimiter and what follows it are dropped). False, leaving
    // everything in place, otherwise.
    bool CreatePostData(Span& name, Span& value, const std::string& delimiter);
    // Keeps all pending bytes, e.g. a URL-encoded form whose values are
    // decoded in place; where they lie.
    Span KeepPending();
    std::string_view Kept(const Span& span) const;
    // The kept bytes of the span, writable (for in-place decoding).
    char* KeptBytes(const Span& span);

    // Name and value of one part, relative to the part's start (the value's
    // line end before the next separator left out); false for a part that is
    // not a plain field (no Content-Disposition, or the "_file" part). A
    // NUL byte is part of the name or value it lies in.
    static bool ParsingPostData(std::string_view part, Span& name, Span& value);

private:
    CMappedBytes m_bytes;
    std::uint64_t m_pendingStart = 0;
};
