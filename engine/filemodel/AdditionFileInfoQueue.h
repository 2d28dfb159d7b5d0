#pragma once

#include <memory>

#include "common/thread/BlockingQueue.h"
#include "engine/filemodel/AdditionFileInfo.h"

// Carries the files announced to a running transfer from the job to the
// engine's producer. Pop blocks while the queue is empty; once terminated it
// returns an empty pointer at once, even with records still queued. The
// producer puts a record it could not handle back with PushFront.
using CAdditionFileInfoQueue = CBlockingQueue<std::shared_ptr<CAdditionFileInfo>>;
