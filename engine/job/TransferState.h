#pragma once

#include <cstdint>

// State of a job as its monitoring reports give it.
enum eTRANSFER_STATE : std::int32_t {
    TRANSFER_STATE_START = 0,
    TRANSFER_STATE_TRANSFERRING = 1,
    TRANSFER_STATE_COMPLETE = 2,
    TRANSFER_STATE_CANCEL = 3,
    TRANSFER_STATE_PAUSE = 4,
    TRANSFER_STATE_ERROR = 5,
};

// Phase of a job as its owner is told it (4 is not used).
enum eTRANSFER_STATUS_ID : std::int32_t {
    TRANSFER_STATUS_ID_ENCRYPTING = 0,
    TRANSFER_STATUS_ID_DECRYPTING = 1,
    TRANSFER_STATUS_ID_TRANSFERRING = 2,
    TRANSFER_STATUS_ID_WAITING_SERVER = 3,
    TRANSFER_STATUS_ID_TRANSFER_COMPLETED = 5,
};
