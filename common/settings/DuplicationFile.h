#pragma once

#include <cstdint>
#include <string>

// What to do when a file already exists at the destination. Stored as its
// 32-bit value in requests, databases and settings; a stored value outside
// this list is carried unchanged.
enum eDuplicationFile : std::int32_t {
    DUPLICATION_FILE_NUMBERING = 0, // "numbering"
    DUPLICATION_FILE_OVERWRITE = 1, // "overwrite"
    DUPLICATION_FILE_RELAY = 2,     // "relay"
    DUPLICATION_FILE_NOSEND = 3,    // "nosend"
    DUPLICATION_FILE_CONFIRM = 4,   // "confirm"
};

// The words by which requests name each policy (exact case).
inline constexpr const wchar_t* DUPLICATION_FILE_NUMBERING_WORD = L"numbering";
inline constexpr const wchar_t* DUPLICATION_FILE_OVERWRITE_WORD = L"overwrite";
inline constexpr const wchar_t* DUPLICATION_FILE_RELAY_WORD = L"relay";
inline constexpr const wchar_t* DUPLICATION_FILE_NOSEND_WORD = L"nosend";
inline constexpr const wchar_t* DUPLICATION_FILE_CONFIRM_WORD = L"confirm";

// The policy a word names; false (policy untouched) for any other text.
inline bool DuplicationFileFromWord(const std::wstring& word, eDuplicationFile& policy)
{
    static constexpr struct {
        const wchar_t* word;
        eDuplicationFile value;
    } kWords[] = {
        {DUPLICATION_FILE_NUMBERING_WORD, DUPLICATION_FILE_NUMBERING},
        {DUPLICATION_FILE_OVERWRITE_WORD, DUPLICATION_FILE_OVERWRITE},
        {DUPLICATION_FILE_RELAY_WORD, DUPLICATION_FILE_RELAY},
        {DUPLICATION_FILE_NOSEND_WORD, DUPLICATION_FILE_NOSEND},
        {DUPLICATION_FILE_CONFIRM_WORD, DUPLICATION_FILE_CONFIRM},
    };
    for (const auto& entry : kWords) {
        if (word == entry.word) {
            policy = entry.value;
            return true;
        }
    }
    return false;
}
