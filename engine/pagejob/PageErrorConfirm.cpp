#include "engine/pagejob/PageErrorConfirm.h"

#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/pagejob/PageJobPage.h"

namespace {

bool GiveUp(CTransferError& error, CTransferManagerBaseThread* engine, CPageJobPage& page)
{
    // No retry follows a job that gave up, whatever the error allowed.
    page.SetStopRetrying(true);
    page.SetFailureStatus(error.GetStatusCodeString(), error.GetTitle());
    if (engine)
        engine->SetRetryTransfer(false);
    return true;
}

} // namespace

bool ConfirmPageError(CTransferError& error, CTransferManagerBaseThread* engine, bool skipErrorFile,
                      CPageJobPage& page, CPageRetryCount& count, const PageRetryRules& rules)
{
    if (count.RetriesCounted() > error.GetRetryCount())
        return GiveUp(error, engine, page);
    if (!error.IsConfirm()) {
        page.SetStopRetrying(true);
        if (!skipErrorFile)
            return GiveUp(error, engine, page);
    }
    if (!count.ClaimConfirmation(true))
        return rules.answerWhileOtherDecides;
    count.CountRetryAfter(error.GetRetryDelay());
    if (skipErrorFile)
        error.IsSkip(true);
    if (rules.giveUpWhenCountedOut && count.RetriesCounted() > error.GetRetryCount())
        GiveUp(error, engine, page);
    else if (engine)
        engine->SetRetryTransfer(true);
    count.ClaimConfirmation(false);
    return true;
}
