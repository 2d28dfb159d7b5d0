#pragma once

// A reader-writer lock in one 32-bit word, for the many small locks of the
// records (one per field of every file and slice record; see LockedField.h),
// where std::shared_mutex would take 56 bytes and a cache line of its own
// per field. It meets the standard SharedMutex requirements, so
// std::unique_lock, std::shared_lock and std::condition_variable_any work
// with it.
//
// The word holds the reader count, a writer bit and a bit saying someone
// sleeps on it. A lock that is taken spins briefly (the records hold their
// locks for a copy or a few stores) and then sleeps on a futex; whoever lets
// go of the lock while the sleeping bit is set clears it and wakes every
// sleeper, and each tries again. Like std::shared_mutex on this platform it
// prefers readers: a reader gets in while readers hold the lock, even with a
// writer waiting, so a thread may take the shared lock again while it holds
// it. Not recursive for writers.

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#define TOLV_SHARED_WORD_MUTEX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOLV_SHARED_WORD_MUTEX_TSAN 1
#endif
#endif

#if defined(TOLV_SHARED_WORD_MUTEX_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

class CSharedWordMutex {
public:
    CSharedWordMutex() noexcept = default;
    CSharedWordMutex(const CSharedWordMutex&) = delete;
    CSharedWordMutex& operator=(const CSharedWordMutex&) = delete;
#if defined(TOLV_SHARED_WORD_MUTEX_TSAN)
    ~CSharedWordMutex()
    {
        __tsan_mutex_destroy(this, 0);
    }
#endif

    void lock()
    {
        BeforeLock(0);
        std::uint32_t expected = 0;
        if (!m_word.compare_exchange_strong(expected, kWriter, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            AcquireSlow(~kSleeping, kWriter);
        }
        AfterLock(0);
    }

    bool try_lock()
    {
        BeforeLock(kTsanTry);
        std::uint32_t state = m_word.load(std::memory_order_relaxed);
        const bool taken = (state & ~kSleeping) == 0 &&
                           m_word.compare_exchange_strong(state, state | kWriter, std::memory_order_acquire,
                                                          std::memory_order_relaxed);
        AfterLock(taken ? kTsanTry : kTsanTry | kTsanTryFailed);
        return taken;
    }

    void unlock()
    {
        BeforeUnlock(0);
        if (m_word.exchange(0, std::memory_order_release) & kSleeping) {
            WakeAll();
        }
        AfterUnlock(0);
    }

    void lock_shared()
    {
        BeforeLock(kTsanRead);
        std::uint32_t state = m_word.load(std::memory_order_relaxed);
        if ((state & kWriter) != 0 ||
            !m_word.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            AcquireSlow(kWriter, 1);
        }
        AfterLock(kTsanRead);
    }

    bool try_lock_shared()
    {
        BeforeLock(kTsanRead | kTsanTry);
        std::uint32_t state = m_word.load(std::memory_order_relaxed);
        bool taken = false;
        while ((state & kWriter) == 0 && !taken) {
            taken = m_word.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed);
        }
        AfterLock(taken ? kTsanRead | kTsanTry : kTsanRead | kTsanTry | kTsanTryFailed);
        return taken;
    }

    void unlock_shared()
    {
        BeforeUnlock(kTsanRead);
        const std::uint32_t previous = m_word.fetch_sub(1, std::memory_order_release);
        if ((previous & kReaders) == 1 && (previous & kSleeping) != 0) {
            // The last reader out: a sleeper waits for the lock to be free.
            m_word.fetch_and(~kSleeping, std::memory_order_relaxed);
            WakeAll();
        }
        AfterUnlock(kTsanRead);
    }

private:
    static constexpr std::uint32_t kWriter = 1u << 31;
    static constexpr std::uint32_t kSleeping = 1u << 30;
    static constexpr std::uint32_t kReaders = kSleeping - 1;

    // Spins, then sleeps, until no bit of blockingBits is set, then adds
    // taken to the word: a writer waits for the word to be free but for the
    // sleeping bit and adds the writer bit; a reader waits for no writer and
    // adds one reader.
    void AcquireSlow(std::uint32_t blockingBits, std::uint32_t taken);
    // Sleeps while the word still holds state (which has the sleeping bit).
    void Sleep(std::uint32_t state);
    void WakeAll();

    // ThreadSanitizer sees the lock as a mutex (happens-before and lock
    // order); the word's own atomics are hidden from it between the calls.
#if defined(TOLV_SHARED_WORD_MUTEX_TSAN)
    static constexpr unsigned kTsanRead = __tsan_mutex_read_lock;
    static constexpr unsigned kTsanTry = __tsan_mutex_try_lock;
    static constexpr unsigned kTsanTryFailed = __tsan_mutex_try_lock_failed;
    void BeforeLock(unsigned flags)
    {
        __tsan_mutex_pre_lock(this, flags);
    }
    void AfterLock(unsigned flags)
    {
        __tsan_mutex_post_lock(this, flags, 0);
    }
    void BeforeUnlock(unsigned flags)
    {
        __tsan_mutex_pre_unlock(this, flags);
    }
    void AfterUnlock(unsigned flags)
    {
        __tsan_mutex_post_unlock(this, flags);
    }
#else
    static constexpr unsigned kTsanRead = 0;
    static constexpr unsigned kTsanTry = 0;
    static constexpr unsigned kTsanTryFailed = 0;
    static void BeforeLock(unsigned) {}
    static void AfterLock(unsigned) {}
    static void BeforeUnlock(unsigned) {}
    static void AfterUnlock(unsigned) {}
#endif

    std::atomic<std::uint32_t> m_word{0};
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the futex waits on the word itself");
};
