#pragma once

// Every thread of a transfer job starts here, with an explicit stack: the
// larger of the system's minimum thread stack and 100 KiB, rounded up to
// whole pages. Engines run many threads per job; the default stack of
// several MiB each would waste address space for nothing.

#include <cstddef>
#include <functional>
#include <memory>

namespace boost {
class thread;
}

std::size_t EngineThreadStackSize();

// Runs body on a new thread; empty when the thread cannot be started.
std::shared_ptr<boost::thread> StartEngineThread(std::function<void()> body);

// Joins the thread when it was started and is still joinable, unless that
// thread is the caller: joining oneself is refused (false, nothing waited).
bool JoinEngineThread(const std::shared_ptr<boost::thread>& thread);
