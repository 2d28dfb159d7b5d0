#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <thread>

namespace tolv::test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    // Quick answers come at once; slow ones (a process, a page over the
    // network) are not asked a thousand times a second.
    constexpr std::chrono::milliseconds kLongestPause{20};
    const auto end = std::chrono::steady_clock::now() + bound;
    std::chrono::milliseconds pause{1};
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
    return true;
}

} // namespace tolv::test
