#pragma once

// Whether the engine retries a failed step of a page job, in both programs:
// a retry is counted at most once per the error's retry delay, and no more
// than the error's retry count of them (without progress in between) are
// made; an error that asks for no confirmation stops retrying unless the
// page skips failed files. A job that gives up tells the page
// ("errorSocket", the status code and the error's title).

#include <cstdint>

class CPageJobPage;
class CTransferError;
class CTransferManagerBaseThread;

// The job's retry count and the slot that lets one engine thread at a time
// count.
class CPageRetryCount {
public:
    virtual ~CPageRetryCount() = default;
    virtual std::int32_t RetriesCounted() = 0;
    // One more, unless the last one counted is less than delaySeconds ago.
    virtual void CountRetryAfter(std::int64_t delaySeconds) = 0;
    // true claims the slot (false when it is taken), false releases it.
    virtual bool ClaimConfirmation(bool claim) = 0;
};

struct PageRetryRules {
    // What a thread that finds another one deciding answers the engine:
    // true keeps the decision that one leaves (the agent's), false has the
    // engine wait for it (the tray's).
    bool answerWhileOtherDecides = true;
    // The agent's: the count this decision adds may exhaust the retries,
    // and the job gives up at once.
    bool giveUpWhenCountedOut = false;
};

bool ConfirmPageError(CTransferError& error, CTransferManagerBaseThread* engine, bool skipErrorFile,
                      CPageJobPage& page, CPageRetryCount& count, const PageRetryRules& rules);
