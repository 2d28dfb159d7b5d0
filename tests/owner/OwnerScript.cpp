#include "tests/owner/OwnerScript.h"

#include <cstdlib>
#include <sstream>

namespace tolv::testowner {

bool ParseAnswer(const std::string& word, Answer& answer)
{
    if (word == "retry")
        answer = Answer::Retry;
    else if (word == "no")
        answer = Answer::No;
    else if (word == "skip")
        answer = Answer::Skip;
    else if (word == "cancel")
        answer = Answer::Cancel;
    else
        return false;
    return true;
}

const char* AnswerWord(Answer answer)
{
    switch (answer) {
    case Answer::Retry:
        return "retry";
    case Answer::Skip:
        return "skip";
    case Answer::Cancel:
        return "cancel";
    case Answer::No:
        break;
    }
    return "no";
}

bool AnswerScript::Parse(const std::string& words)
{
    std::istringstream in(words);
    std::string word;
    while (std::getline(in, word, ',')) {
        Answer answer;
        if (!ParseAnswer(word, answer))
            return false;
        answers_.push_back(answer);
    }
    return true;
}

Answer AnswerScript::Next()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return next_ < answers_.size() ? answers_[next_++] : otherwise_;
}

bool ParseStopPlan(const std::string& text, StopPlan& plan)
{
    const std::string::size_type at = text.find('@');
    if (at == std::string::npos)
        return false;
    const std::string word = text.substr(0, at);
    if (word != "pause" && word != "cancel")
        return false;
    char* end = nullptr;
    const long long count = std::strtoll(text.c_str() + at + 1, &end, 10);
    if (end == text.c_str() + at + 1 || *end != '\0' || count < 0)
        return false;
    plan.enabled = true;
    plan.pause = word == "pause";
    plan.afterSlices = count;
    return true;
}

} // namespace tolv::testowner
