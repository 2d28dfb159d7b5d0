#pragma once

// The file-system checks of a listing of many files (status queries, the
// readability probe) run on a few threads: they wait on the kernel, not on
// each other, and a listing of ten thousand small files otherwise spends most
// of its time in them one after the other.

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

// Runs check(i) once for every i below count, on the calling thread and, for
// a count worth it, a few helper threads that act for the calling thread's
// file user. Returns when all are done; an exception thrown by a check is
// thrown again here, on the calling thread, once the others have finished.
// The checks must not depend on each other's order. Any such per-index work
// may run this way, such as readying a job's records, which waits on their
// cold memory as the checks wait on the kernel.
void RunPathChecks(std::size_t count, const std::function<void(std::size_t)>& check);

// Hands check(i)'s answer for every i below count to take(i, answer), in
// order, on the calling thread, while a few helper threads (acting for the
// calling thread's file user) check the indices ahead of it: the caller
// takes an answer that is there, checks an index itself that nobody began,
// and checks the next ones while a helper is at its index; it never waits
// for a helper (with nothing left to check, it checks that index again, so
// check(i) may run twice at once and must leave what it reads as it was).
// take returning false ends the run. An exception thrown by a check reaches
// the caller when its index comes in turn. The answer may be anything
// movable with a default value, such as a record made ahead for the caller.
template <typename Check, typename Take>
void TakePathChecksInOrder(std::size_t count, const Check& check, const Take& take);

// The part of TakePathChecksInOrder that does not depend on the answer's
// type: checkAhead(i) keeps index i's answer, and takeAt(i, answered) takes
// the kept one when answered, else checks index i itself.
void TakeIndicesInOrder(std::size_t count, const std::function<void(std::size_t)>& checkAhead,
                        const std::function<bool(std::size_t, bool)>& takeAt);

template <typename Check, typename Take>
void TakePathChecksInOrder(std::size_t count, const Check& check, const Take& take)
{
    using Answer = std::decay_t<std::invoke_result_t<const Check&, std::size_t>>;
    // One answer per element, so that threads keeping neighbouring answers
    // never write the same word (as a vector<bool> would).
    struct Kept {
        Answer answer{};
    };
    std::vector<Kept> kept(count);
    TakeIndicesInOrder(
        count, [&](std::size_t i) { kept[i].answer = check(i); },
        [&](std::size_t i, bool answered) {
            return take(i, answered ? std::move(kept[i].answer) : check(i));
        });
}
