#pragma once

// How a run of a transfer ended, as its final reports tell each file: a file
// that the run left without an end of its own (neither completed,
// cancelled, failed nor passed over) was cancelled with a cancelled run and
// failed with a failed one, by the failure that ended it. A completed run
// leaves no such file; a paused one tells its files as they stand.

#include <optional>
#include <string>
#include <utility>

class CFileInfoList;

// The texts of the failure that ended a run, as a file's error texts are
// told.
struct RunFailure {
    std::wstring code;
    std::wstring message;
    std::wstring title;
};

struct RunEnd {
    enum class Kind { AsTheyStand, Cancelled, Failed };

    static RunEnd Cancelled() { return {Kind::Cancelled, {}}; }
    static RunEnd Failed(RunFailure failure) { return {Kind::Failed, std::move(failure)}; }

    Kind kind = Kind::AsTheyStand;
    RunFailure failure; // of a failed run
};

// The texts of the list's first file that failed (and did not complete
// after all); none when no file failed. Failed files stay in their list,
// their texts only there.
std::optional<RunFailure> FirstFailedFileOf(const CFileInfoList& list);
