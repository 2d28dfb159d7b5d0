#include "common/thread/SharedWordMutex.h"

#include <climits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Tries before sleeping: about a microsecond, longer than the records hold
// a field lock, far shorter than a sleep and a wake.
constexpr int kSpins = 100;

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

void CSharedWordMutex::AcquireSlow(std::uint32_t blockingBits, std::uint32_t taken)
{
    int spins = 0;
    for (;;) {
        std::uint32_t state = m_word.load(std::memory_order_relaxed);
        if ((state & blockingBits) == 0) {
            // Free for this kind of hold: take it, keeping the sleeping bit
            // for the others.
            if (m_word.compare_exchange_weak(state, state + taken, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return;
            }
            continue;
        }
        if (spins < kSpins) {
            ++spins;
            CpuRelax();
            continue;
        }
        if ((state & kSleeping) == 0 &&
            !m_word.compare_exchange_weak(state, state | kSleeping, std::memory_order_relaxed)) {
            continue;
        }
        Sleep(state | kSleeping);
    }
}

void CSharedWordMutex::Sleep(std::uint32_t state)
{
    // Returns at once when the word no longer holds state; a wake or a
    // signal returns too, and the caller looks again either way.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_word), FUTEX_WAIT_PRIVATE, state, nullptr, nullptr,
            0);
}

void CSharedWordMutex::WakeAll()
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}
