#pragma once

// The dispatcher's work items and the queue they wait in. Any thread builds
// an item and appends it; only the dispatcher thread takes items out, one at
// a time, in the order they were appended.

#include "common/thread/BlockingQueue.h"

#include <cstdint>
#include <memory>

class CTransferBaseInfo;

// What an item asks the dispatcher to do; the numbering is fixed.
enum eActivateTransferType : std::int32_t {
    ACTIVATE_START_UPLOAD = 0,
    ACTIVATE_PAUSE_UPLOAD = 1,
    ACTIVATE_RESUME_UPLOAD = 2,
    ACTIVATE_TERMINATE_UPLOAD = 3,
    ACTIVATE_ALL_TERMINATE_UPLOAD = 4,
    ACTIVATE_START_DOWNLOAD = 5,
    ACTIVATE_PAUSE_DOWNLOAD = 6,
    ACTIVATE_RESUME_DOWNLOAD = 7,
    ACTIVATE_TERMINATE_DOWNLOAD = 8,
    ACTIVATE_ALL_TERMINATE_DOWNLOAD = 9,
    ACTIVATE_START_WEBPAGE_UPLOAD = 10,
    ACTIVATE_PAUSE_WEBPAGE_UPLOAD = 11,
    ACTIVATE_TERMINATE_WEBPAGE_UPLOAD = 12,
    ACTIVATE_ALL_TERMINATE_WEBPAGE_UPLOAD = 13,
    ACTIVATE_START_WEBPAGE_DOWNLOAD = 14,
    ACTIVATE_PAUSE_WEBPAGE_DOWNLOAD = 15,
    ACTIVATE_TERMINATE_WEBPAGE_DOWNLOAD = 16,
    ACTIVATE_ALL_TERMINATE_WEBPAGE_DOWNLOAD = 17,
    ACTIVATE_ALL_TERMINATE_TRANSFER = 18,
    ACTIVATE_ERASE_TRANSFER = 19,
};

// One work item, copied into the queue and out of it; the request record is
// shared, never duplicated.
class CActivateTransferItem {
public:
    CActivateTransferItem() = default;
    explicit CActivateTransferItem(eActivateTransferType type) : m_type(type) {}
    CActivateTransferItem(eActivateTransferType type, std::shared_ptr<CTransferBaseInfo> request)
        : m_type(type), m_request(std::move(request))
    {
    }

    eActivateTransferType GetActivateTransferType() const { return m_type; }
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo() const { return m_request; }

    // Cancels only: ordered by a management command (or passed on by the
    // job itself).
    void IsTerminateByCommand(bool value) { m_terminateByCommand = value; }
    bool IsTerminateByCommand() const { return m_terminateByCommand; }
    // Cancels only: the transfer is not to be retried afterwards.
    void IsStopRetryTransfer(bool value) { m_stopRetry = value; }
    bool IsStopRetryTransfer() const { return m_stopRetry; }

private:
    eActivateTransferType m_type = ACTIVATE_ALL_TERMINATE_UPLOAD;
    std::shared_ptr<CTransferBaseInfo> m_request;
    bool m_terminateByCommand = false;
    bool m_stopRetry = false;
};

// Unbounded, any number of producers; never closed (the dispatcher stops on
// a kind 18 item, and items after it are dropped with the queue).
using CActivateTransferQueue = CBlockingQueue<CActivateTransferItem>;
