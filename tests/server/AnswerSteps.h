#pragma once

// The answers the server gave so far to the requests of each key (a byte
// verb and a start offset, "slice@0"), and the replies of other requests
// that wait for the next of them (DownloadModel.h, stepOthers).

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tolv::testserver {

class AnswerSteps {
public:
    // One more answer of the key went out.
    void Answered(const std::string& key);
    // Once the key has been answered, and as long as fewer than `until`
    // times, waits for its next answer. One caller waits at a time; the
    // others go on at once, so that a client's other connection stays free
    // to ask for the key again. The bound only guards against a client that
    // never does.
    void WaitForNext(const std::string& key, std::int64_t until);

private:
    struct Step {
        std::int64_t answers = 0;
        bool waiting = false;
    };

    std::mutex mutex_;
    std::condition_variable answered_;
    std::map<std::string, Step> steps_;
};

} // namespace tolv::testserver
