#pragma once

#include <cstdint>

// The state of a page-started job as the page polls it.
enum eWebpageTransferState : std::int32_t {
    WEBPAGE_TRANSFER_READY = 0,
    WEBPAGE_TRANSFER_TRANSFERRING = 1,
    WEBPAGE_TRANSFER_COMPLETE = 2,
    WEBPAGE_TRANSFER_CANCEL = 3,
    WEBPAGE_TRANSFER_PAUSE = 4,
    WEBPAGE_TRANSFER_ERROR = 5,
};
