#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace tolv::test {

// Runs body(index) for index 0 .. count-1, each on a thread of its own, all
// at once; returns once every one has ended.
inline void RunAtOnce(int count, const std::function<void(int index)>& body)
{
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index)
        threads.emplace_back(body, index);
    for (auto& thread : threads)
        thread.join();
}

} // namespace tolv::test
