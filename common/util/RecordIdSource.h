#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// Random (version 4) UUID texts, as CreateUUIDString gives them, for an owner
// that makes one per record: the random bytes of 64 ids are drawn from the
// system's random source in one call, not 16 bytes per id, which a listing
// of many small files paid once per file.
class CRecordIdSource {
public:
    CRecordIdSource() = default;
    CRecordIdSource(const CRecordIdSource&) = delete;
    CRecordIdSource& operator=(const CRecordIdSource&) = delete;

    // The next id; from CreateUUIDString when the random source fails.
    std::string Next();

private:
    static constexpr std::size_t kIdBytes = 16;
    static constexpr std::size_t kIdsPerDraw = 64;

    bool Draw();

    std::mutex m_mutex;
    std::array<std::uint8_t, kIdBytes * kIdsPerDraw> m_bytes{};
    // Ids of m_bytes not given out yet: the last m_left ones.
    std::size_t m_left = 0;
};
