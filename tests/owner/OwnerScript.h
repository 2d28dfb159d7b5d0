#pragma once

// What the test owner is told besides the transfer request: how it answers
// the job's error confirmations and when it stops the job.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tolv::testowner {

// One answer to an error confirmation:
//   retry   try again
//   no      no retry (the file or job fails)
//   skip    retry with the error marked skip (the file is passed over)
//   cancel  no retry, the error marked cancel (the job is cancelled)
enum class Answer { Retry, No, Skip, Cancel };

bool ParseAnswer(const std::string& word, Answer& answer);
const char* AnswerWord(Answer answer);

class AnswerScript {
public:
    // words: the answers in order, separated by commas; once they run out,
    // every confirmation gets `otherwise`.
    bool Parse(const std::string& words);
    void SetOtherwise(Answer answer) { otherwise_ = answer; }
    Answer Next();

private:
    std::mutex mutex_;
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
    Answer otherwise_ = Answer::No;
};

// A stop given by the owner once a number of slices completed in this run.
struct StopPlan {
    bool enabled = false;
    bool pause = true;
    std::int64_t afterSlices = 0;
};

// "pause@N" or "cancel@N".
bool ParseStopPlan(const std::string& text, StopPlan& plan);

} // namespace tolv::testowner
