#pragma once

// The file-system checks of a listing of many files (status queries, the
// readability probe) run on a few threads: they wait on the kernel, not on
// each other, and a listing of ten thousand small files otherwise spends most
// of its time in them one after the other.

#include <cstddef>
#include <functional>

// Runs check(i) once for every i below count, on the calling thread and, for
// a count worth it, a few helper threads that act for the calling thread's
// file user. Returns when all are done; an exception thrown by a check is
// thrown again here, on the calling thread, once the others have finished.
// The checks must not depend on each other's order.
void RunPathChecks(std::size_t count, const std::function<void(std::size_t)>& check);

// Hands check(i)'s answer for every i below count to take(i, answer), in
// order, on the calling thread, while a few helper threads (acting for the
// calling thread's file user) check the indices ahead of it: the caller
// takes an answer that is there, checks an index itself that nobody began,
// and checks the next ones while a helper is at its index; it never waits
// for a helper (with nothing left to check, it checks that index again).
// take returning false ends the run. An exception thrown by a check reaches
// the caller when its index comes in turn.
void TakePathChecksInOrder(std::size_t count, const std::function<bool(std::size_t)>& check,
                           const std::function<bool(std::size_t, bool)>& take);
