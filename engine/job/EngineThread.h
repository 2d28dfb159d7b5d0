#pragma once

// Every thread either program starts begins here, under a short name that
// says its job (common/thread/ThreadName.h) and with an explicit stack: the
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

// Runs body on a new thread named name (a literal: it is read on the new
// thread); empty when the thread cannot be started.
std::shared_ptr<boost::thread> StartEngineThread(const char* name, std::function<void()> body);

// Joins the thread when it was started and is still joinable, unless that
// thread is the caller: joining oneself is refused (false, nothing waited).
bool JoinEngineThread(const std::shared_ptr<boost::thread>& thread);

// For an owner's destructor, whose thread its owner joined before: a thread
// that ended is joined at once; one still running is reported
// (common/thread/UnjoinedThread.h) and joined, never let go; one that is
// the caller itself (the owner ends on its own thread) cannot be waited for,
// so the process ends, as it does for a std::thread.
void JoinAtOwnersEnd(const std::shared_ptr<boost::thread>& thread, const char* owner);
