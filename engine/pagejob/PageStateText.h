#pragma once

// A page job's state reply in UTF-8 as the pieces it is made of: the
// members before the files, the files of the job's result (shared with the
// job, not copied: with many files they are tens of megabytes) and the
// members after them. Without a result the text before is the whole reply.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pagejob/PageJobResults.h"

struct PageStateText {
    std::string before;
    std::shared_ptr<const PageResult> result;
    std::string after;

    bool Empty() const { return before.empty() && !result && after.empty(); }
    std::vector<std::string_view> Pieces() const
    {
        if (!result)
            return {before, after};
        return {before, result->files, after};
    }
    std::string Joined() const
    {
        std::string whole;
        std::size_t size = 0;
        for (std::string_view piece : Pieces())
            size += piece.size();
        whole.reserve(size);
        for (std::string_view piece : Pieces())
            whole.append(piece);
        return whole;
    }
};
