#include "engine/download/BusErrorGuard.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <mutex>

#include "common/log/TolvLog.h"

namespace {

// The mapped range a thread touches under the guard, and where a fault in
// it goes on.
struct BusGuard {
    sigjmp_buf resume;
    const unsigned char* begin;
    const unsigned char* end;
};

thread_local BusGuard* volatile t_busGuard = nullptr;
struct sigaction g_previousBusAction {};
std::once_flag g_busHandlerOnce;
std::atomic<bool> g_busHandlerInstalled{false};

void OnBusError(int signal, siginfo_t* info, void* context)
{
    BusGuard* const guard = t_busGuard;
    const auto* address = static_cast<const unsigned char*>(info->si_addr);
    if (guard != nullptr && info->si_code > 0 && address >= guard->begin && address < guard->end)
        siglongjmp(guard->resume, 1);
    // Not a guarded range's fault: as the handler before this one would.
    const struct sigaction& previous = g_previousBusAction;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    if (previous.sa_handler == SIG_IGN && info->si_code <= 0)
        return;
    // The default action: a fault recurs as the access is retried, a signal
    // sent is raised again.
    ::signal(SIGBUS, SIG_DFL);
    if (info->si_code <= 0)
        ::raise(signal);
}

bool InstallBusHandler()
{
    std::call_once(g_busHandlerOnce, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (::sigaction(SIGBUS, &action, &g_previousBusAction) == 0)
            g_busHandlerInstalled = true;
        else
            LogErrorLine("no handler for SIGBUS: files are not decrypted in place");
    });
    return g_busHandlerInstalled;
}

} // namespace

bool BusErrorGuardReady()
{
    return InstallBusHandler();
}

bool RunGuardedAgainstBusError(const void* begin, std::size_t length, void (*work)(void*), void* context)
{
    BusGuard guard;
    guard.begin = static_cast<const unsigned char*>(begin);
    guard.end = guard.begin + length;
    if (sigsetjmp(guard.resume, 1) != 0) {
        t_busGuard = nullptr;
        return false;
    }
    t_busGuard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    work(context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_busGuard = nullptr;
    return true;
}
