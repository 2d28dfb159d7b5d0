#pragma once

#include <cstdint>

// Kind of a request record; stored as its number and chooses the class a
// stored request is rebuilt as. 0 is the bare base record.
enum eTransferInfoType : std::int32_t {
    TRANSFER_INFO_TYPE_BASE = 0,
    TRANSFER_INFO_TYPE_UPLOAD = 1,   // command upload
    TRANSFER_INFO_TYPE_DOWNLOAD = 2, // command download
    TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD = 3,
    TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD = 4,
};
