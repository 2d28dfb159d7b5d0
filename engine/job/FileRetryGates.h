#pragma once

// The retry rule of a transfer job's files, downloads and uploads alike: one
// rule per file, whatever the number of sessions. While no request of a
// file has got through (a download's reply brought bytes, an upload's slice
// was taken), at its start and again after a failed attempt, one session at
// a time asks for it, and the file's other slices wait aside; a failed
// attempt is counted once, however many sessions saw the file fail, and the
// next attempt comes no sooner than the retry delay, or the server's
// Retry-After up to the file's retry budget (the retry count times the
// delay). A file whose attempts got nowhere "retry count" + 1 times in a row
// is spent. A request that goes alone (an upload's registration or
// completion) keeps the same count and pace.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/util/Clock.h"

class CTransferItem;

class CFileRetryGates {
public:
    using Items = std::vector<std::shared_ptr<CTransferItem>>;

    // A fetch of one range of a file.
    struct Turn {
        bool parked = false; // set aside: asked again once the file opens
        bool probe = false;  // the one fetch of a file not yet open
        std::uint64_t epoch = 0;
        // The probe waits until then: the file's last failure paces it.
        std::optional<CTolvClock::SteadyTime> notBefore;
    };
    // A file whose ranges are served apart (a relay hands each slice out as
    // its sender delivers it) starts open: one slice still on its way tells
    // nothing of the others. After a failure its attempts go one at a time
    // as any file's.
    Turn Enter(const std::string& file, const std::shared_ptr<CTransferItem>& item, bool startsOpen = false);
    // A request of the file that goes alone, one at a time by its nature:
    // never set aside, it waits out the file's last failure.
    Turn EnterAlone(const std::string& file);
    // A reply of the file brought bytes: its no-progress count starts again;
    // the ranges set aside, to be queued again.
    Items Opened(const std::string& file);
    // A fetch ended without a failure to count (done, bytes came, nothing
    // to fetch, the job stops): a probe that left the file closed hands the
    // ranges set aside back, so that one of them probes next.
    Items Left(const std::string& file, const Turn& turn);

    struct Failure {
        bool counted = false;
        bool requeue = false; // not counted, and to be queued again at once
        bool spent = false;   // no retry is left to the file
    };
    // The job's retry count and delay, and what the server asked of the
    // failed attempt (its Retry-After; negative: nothing).
    struct Rule {
        std::int32_t retryCount = 0;
        std::int32_t retryDelaySeconds = 0;
        std::int64_t retryAfterSeconds = -1;
    };
    // A fetch failed without bringing a byte (an upload's request was not
    // taken; item is null for a request that goes alone). A failure of a fetch that
    // began before the file's last counted failure is that failure again:
    // its item is set aside, or queued again when the file opened meanwhile
    // or its retries ended.
    Failure Failed(const std::string& file, const Turn& turn, const std::shared_ptr<CTransferItem>& item,
                   const Rule& rule);
    // The server asked the file's request to wait (a relay whose other side
    // is not there yet). Not a failure and not counted: the relay ends a
    // wait itself, and one can last as long as the other side's transfer.
    // The next ask comes no sooner than notBefore: a tenth of a second from
    // now, twice as long after each wait in a row, at most the retry delay
    // (and at least a tenth of a second). Waits in a row that began more
    // than mostSeconds ago (the job's low-speed time-out; 0 or less: no
    // bound) give the file up: nothing of it got through for that long.
    struct Wait {
        bool givenUp = false;
        CTolvClock::SteadyTime notBefore;
    };
    Wait Waited(const std::string& file, std::int32_t retryDelaySeconds, std::int32_t mostSeconds);
    // The file's retries ended (skipped, failed, the job stops): the ranges
    // set aside, to be queued again and met as such.
    Items Release(const std::string& file);
    // The file is written whole: its gate goes. A fetch of it that ends
    // later finds no gate to open or leave, and makes none.
    void Forget(const std::string& file);
    // The files that have a gate.
    std::size_t Count();

private:
    struct Gate {
        bool open = false;
        bool probing = false;
        bool released = false; // its retries ended: nothing waits aside any more
        std::uint64_t epoch = 0;
        std::int32_t failures = 0;
        std::int32_t waits = 0;                          // in a row, since the file last got through
        std::optional<CTolvClock::SteadyTime> firstWait; // of those
        std::optional<CTolvClock::SteadyTime> notBefore;
        Items aside;
    };

    std::mutex m_mutex;
    std::map<std::string, Gate> m_gates;
};
