#pragma once

#include <chrono>
#include <functional>

namespace tolv::test {

// True once `condition` holds, polled with short and then growing pauses;
// false when it still does not hold after `bound`. The bound only guards
// against a hang: it is never a timing check.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = std::chrono::seconds(60));

} // namespace tolv::test
