/*
 * Hands out random UUID texts by cutting 16-byte slices from a buffer under a mutex, refilling it
 * when empty, and sets the fixed bits and formats on a local copy after unlocking.
 */
#include "common/util/RecordIdSource.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/util/Utility.h"

std::string CRecordIdSource::Next()
{
    boost::uuids::uuid id{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_left == 0 && !Draw())
            return CreateUUIDString();
        // Slices go front to back: 64 left gives offset 0, 1 left gives 63 * 16 = 1008.
        const std::size_t start = (kIdsPerDraw - m_left) * kIdBytes;
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(start), kIdBytes, id.begin());
        // Not given out twice.
        std::fill_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(start), kIdBytes, std::uint8_t{0});
        --m_left;
    }
    // The variant (10xx) and version (0100) bits of a random UUID.
    id.data[8] = static_cast<std::uint8_t>((id.data[8] & 0x3F) | 0x80);
    id.data[6] = static_cast<std::uint8_t>((id.data[6] & 0x0F) | 0x40);
    return boost::uuids::to_string(id);
}

bool CRecordIdSource::Draw()
{
    std::size_t filled = 0;
    while (filled < m_bytes.size()) {
        const ssize_t got = ::getrandom(m_bytes.data() + filled, m_bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    // Set only after a full fill, so a failed draw stays at 0 and the next call draws again.
    m_left = kIdsPerDraw;
    return true;
}
