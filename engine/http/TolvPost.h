#pragma once

// The ordered parts of one request body: text fields and streamed file parts.
// Every part keeps its texts twice, wide as the caller gave them and UTF-8 for
// the wire, so that the request executor never converts.

#include <cstdint>
#include <string>
#include <vector>

class CTolvPost {
public:
    struct POST_DATA {
        std::wstring name;  // text field: its name; file part: empty
        std::wstring value; // text field: its value; file part: empty
        bool isFile = false;
        std::string fileFieldName; // file part: the form field, "_file" by default
        std::string utf8Name;      // field name, or the file part's file name
        std::string utf8Value;
        std::string contentType; // file part: "application/octet-stream"
        void* stream = nullptr;  // file part: handed to the read call-back; not owned
        std::int64_t length = 0; // file part: bytes it carries
    };

    CTolvPost() = default;
    explicit CTolvPost(std::string charset);

    // Drops every part; the charset goes back to "UTF-8". The parts' texts
    // keep their storage for the next request's parts (see m_size).
    void Clear();
    std::int32_t Size() const;
    // The part at the index, or null when the index is out of range.
    const POST_DATA* GetPostData(std::int32_t index) const;
    // Recorded only: parts are always UTF-8.
    void SetCharset(const std::string& charset) { m_charset = charset; }
    const std::string& GetCharset() const { return m_charset; }

    // Adds a text field at the end, after removing an earlier field of the
    // same name (compared exactly).
    void MakeHeader(const std::wstring& name, std::wstring value);
    // Appends a file part; parts are never merged or replaced.
    void MakeFile(const std::string& fieldName, const std::wstring& fileName, void* stream,
                  std::int64_t length);
    void MakeFile(const std::wstring& fileName, void* stream, std::int64_t length);
    static std::string GetContentType(const std::wstring& fileName);

private:
    POST_DATA& NextPart();

    // The parts in use are the first m_size; the rest are earlier requests'
    // parts, kept so that a handle's next request writes its texts into
    // their storage: a small file's three requests made and freed some two
    // hundred texts otherwise.
    std::vector<POST_DATA> m_parts;
    std::size_t m_size = 0;
    std::string m_charset = "UTF-8";
};
