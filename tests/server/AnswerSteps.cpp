/*
 * Counts the answers of each key under one mutex and lets one caller per key wait until that count
 * grows, for sixty seconds at most.
 */
#include "tests/server/AnswerSteps.h"

#include <chrono>

namespace tolv::testserver {

void AnswerSteps::Answered(const std::string& key)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++steps_[key].answers;
    }
    answered_.notify_all();
}

void AnswerSteps::WaitForNext(const std::string& key, std::int64_t until)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The reference outlasts the wait because std::map nodes stay put when other keys are added.
    Step& step = steps_[key];
    const std::int64_t seen = step.answers;
    if (seen == 0 || seen >= until || step.waiting)
        return;
    step.waiting = true;
    answered_.wait_for(lock, std::chrono::seconds(60), [&] { return step.answers > seen; });
    step.waiting = false;
}

} // namespace tolv::testserver
