#pragma once

// A page job's state reply in UTF-8 as the pieces it is made of: the
// members before the files, the files of the job's result (shared with the
// job, not copied: with many files they are tens of megabytes) and the
// members after them. Without a result the text before is the whole reply.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/pagejob/PageJobResults.h"

struct PageStateText {
    std::string before;
    std::shared_ptr<const PageResult> result;
    std::string after;

    bool Empty() const { return before.empty() && !result && after.empty(); }
    std::size_t Size() const { return before.size() + (result ? result->Size() : 0) + after.size(); }
    // The text in order, in pieces that each end where a character ends.
    void ForEachPiece(const std::function<void(std::string_view)>& visit) const
    {
        visit(before);
        if (result)
            result->ForEachPiece(visit);
        visit(after);
    }
    std::string Joined() const
    {
        std::string whole;
        whole.reserve(Size());
        ForEachPiece([&whole](std::string_view piece) { whole.append(piece); });
        return whole;
    }
};
