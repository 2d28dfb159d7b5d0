#include "common/text/Utf8Text.h"

#include "common/util/TextConversion.h"

bool CUtf8Check::Take(unsigned char byte)
{
    if (m_failed)
        return false;
    if (m_continuations > 0) {
        if (byte < m_low || byte > m_high) {
            m_failed = true;
            return false;
        }
        --m_continuations;
        m_low = 0x80;
        m_high = 0xBF;
        return true;
    }
    if (byte >= 0x01 && byte <= 0x7F)
        return true;
    // The lead byte says how many follow, and what the first of them may
    // be so that the character is neither overlong, a surrogate nor above
    // U+10FFFF.
    if (byte >= 0xC2 && byte <= 0xDF) {
        m_continuations = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        m_continuations = 2;
        m_low = byte == 0xE0 ? 0xA0 : 0x80;
        m_high = byte == 0xED ? 0x9F : 0xBF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        m_continuations = 3;
        m_low = byte == 0xF0 ? 0x90 : 0x80;
        m_high = byte == 0xF4 ? 0x8F : 0xBF;
    } else {
        m_failed = true;
    }
    return !m_failed;
}

bool IsCleanUtf8(std::string_view bytes)
{
    CUtf8Check check;
    for (const char byte : bytes) {
        if (!check.Take(static_cast<unsigned char>(byte)))
            return false;
    }
    return check.Clean();
}

bool CleanUtf8ToWide(std::string_view bytes, std::wstring& wide)
{
    wide.clear();
    if (!IsCleanUtf8(bytes))
        return false;
    // Clean text converts whole.
    wide = Utf8ToWide(std::string(bytes));
    return true;
}

std::size_t Utf8Characters(std::string_view bytes)
{
    std::size_t characters = 0;
    for (const char byte : bytes)
        characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return characters;
}
