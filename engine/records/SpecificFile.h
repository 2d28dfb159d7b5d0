#pragma once

#include <cstdint>
#include <string>

// Which files a command upload takes from a folder, together with the
// file-name pattern and the ignore-case flag of its request. No word maps to 4.
enum eSpecificFile : std::int32_t {
    SPECIFIC_FILE_NONE = 0,
    SPECIFIC_FILE_SIZE = 1,     // "size"
    SPECIFIC_FILE_NEW = 2,      // "new"
    SPECIFIC_FILE_NAME = 3,     // "name"
    SPECIFIC_FILE_REALTIME = 5, // "realTime"
};

// The filter a request word names (exact case); false for any other text.
inline bool SpecificFileFromWord(const std::wstring& word, eSpecificFile& filter)
{
    static constexpr struct {
        const wchar_t* word;
        eSpecificFile value;
    } kWords[] = {
        {L"size", SPECIFIC_FILE_SIZE},
        {L"new", SPECIFIC_FILE_NEW},
        {L"name", SPECIFIC_FILE_NAME},
        {L"realTime", SPECIFIC_FILE_REALTIME},
    };
    for (const auto& entry : kWords) {
        if (word == entry.word) {
            filter = entry.value;
            return true;
        }
    }
    return false;
}
