#pragma once

// The body bytes of one request that the parser has received and not yet
// consumed: appended at the back, cut at either end, complete multipart
// parts taken from the front.

#include <cstdint>
#include <string>
#include <vector>

class CUnperfectedPost {
public:
    CUnperfectedPost() = default;
    ~CUnperfectedPost() { Clear(); }
    CUnperfectedPost(const CUnperfectedPost&) = delete;
    CUnperfectedPost& operator=(const CUnperfectedPost&) = delete;

    void PushData(const char* data, std::uint64_t count);
    // Null while nothing is held; valid until the next change.
    const char* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }
    std::uint64_t GetWrittenSize() const { return m_data.size(); }
    void Clear();
    // Null or 0: Clear; otherwise the content becomes a copy of the bytes.
    void Reset(const char* data, std::uint64_t count);
    // Drop the first or last n bytes; n at or above the held count empties.
    void Remove_First_Of(std::uint64_t count);
    void Remove_Last_Of(std::uint64_t count);

    // Takes the first complete part (up to the next separator, or up to the
    // closing delimiter for the last part) when it is a plain field; false,
    // leaving everything in place, otherwise.
    bool CreatePostData(std::wstring& name, std::wstring& value, const std::string& delimiter);
    // Name and value of one part; false for a part that is not a plain field
    // (no Content-Disposition, or the "_file" part).
    static bool ParsingPostData(const std::string& part, std::wstring& name, std::wstring& value);

private:
    std::vector<char> m_data;
};
