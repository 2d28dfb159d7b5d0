#pragma once

#include <map>
#include <string>

// Reads a transfer-server reply made of tagged values ("<tag>value</tag>").
// Only a fixed set of known tags is looked for; each is searched for on its
// own in the whole body, so the body need not be well-formed markup.
// One parser serves one reply: construct, SetCode once, then GetCodeData.
class CCodeParser {
public:
    CCodeParser() = default;

    // Extracts every known tag present in the reply. True when the reply
    // holds a complete "file_code" or "file_customerrorcode" element.
    bool SetCode(const std::wstring& reply);

    // Finds the first "<tag>" and the first "</tag>" of the text. On success
    // assigns the value between them and returns true; otherwise leaves the
    // value alone and returns false.
    bool FindData(const std::wstring& text, const std::wstring& tag, std::wstring& value) const;

    // The stored value of the tag (name compared in lower case), or empty.
    std::wstring GetCodeData(const std::wstring& name) const;

    void SetData(const std::wstring& tag, const std::wstring& value);

private:
    std::map<std::wstring, std::wstring> m_codeData;
};
