#pragma once

// Outside text taken as it came or not at all: a path, name or field that a
// peer sends is used only when it is well-formed UTF-8 holding no NUL, so
// that it is never cut or repaired into another text.

#include <cstddef>
#include <string>
#include <string_view>

// Reads UTF-8 a byte at a time, for text that is decoded as it is read:
// clean while every byte so far keeps it well-formed (no overlong forms,
// surrogates, values above U+10FFFF) and none is a NUL.
class CUtf8Check {
public:
    // False once the text can no longer be clean.
    bool Take(unsigned char byte);
    // Clean, and not inside a character.
    bool Clean() const { return !m_failed && m_continuations == 0; }

private:
    bool m_failed = false;
    int m_continuations = 0;
    // The range of the next continuation byte.
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xBF;
};

bool IsCleanUtf8(std::string_view bytes);
// The characters of well-formed UTF-8: its units as wide text.
std::size_t Utf8Characters(std::string_view bytes);
// The text as wide text (one code point per character) when it is clean;
// false, leaving wide empty, otherwise.
bool CleanUtf8ToWide(std::string_view bytes, std::wstring& wide);
