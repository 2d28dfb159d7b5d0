#pragma once

// What the tray's transfer manager needs of a transfer that the tray runs
// itself: an upload or download started by a command, or one started by a
// page, one job object per transfer id.
//
// A job's thread holds a shared reference to its job, so the object lives on
// through the job's last steps (its erase item, its pause report) after the
// manager has dropped it. Every call below may come from any thread and takes
// only the job's own locks; none waits for the job's thread but join.

#include "engine/job/WebpageTransferState.h"

#include <memory>
#include <string>

class CTransferBaseInfo;

class CTrayTransferJob {
public:
    virtual ~CTrayTransferJob() = default;

    // Prepares the job and starts its thread; false when the thread cannot
    // be started.
    virtual bool Run() = 0;
    // Set while the job's thread works; cleared before its last steps.
    virtual bool IsRunning() = 0;
    virtual bool IsPause() = 0;
    virtual void IsResume(bool resume) = 0;
    virtual void IsRetryTransfer(bool retry) = 0;
    virtual std::shared_ptr<CTransferBaseInfo> GetTransferInfo() = 0;
    // Waits for the job's thread while the job is marked running; otherwise
    // returns at once.
    virtual void join() = 0;
    // Stops the job, as a pause when pause is set. With stopRetry the request
    // is never retried; an idle job cancelled by command stores its cancel
    // report and queues its erase item. Page uploads ignore stopRetry.
    virtual void Terminate(bool pause, bool terminateByCommand, bool stopRetry) = 0;
    // Queues the job's erase item with the manager.
    virtual void SendEraseTransferThreadEvent() = 0;

    // Page jobs (kinds 3 and 4); plain jobs keep the defaults.
    virtual eWebpageTransferState GetTransferState() { return WEBPAGE_TRANSFER_READY; }
    // Fills state with the page's state document and returns the state; also
    // tells the job's page watchdog that the page still polls.
    virtual eWebpageTransferState GetWebpageTransferState(std::wstring& state)
    {
        state.clear();
        return WEBPAGE_TRANSFER_READY;
    }
    // Set by the page watchdog when it cancelled the job for want of polls.
    virtual bool IsNeedRetryTransfer() { return false; }
    virtual void IsNeedRetryTransfer(bool value) { (void)value; }
    // The erase mark: true only when the mark is set already and value is
    // true; otherwise stores value and answers false.
    virtual bool SetEnableEraseTransferThread(bool value)
    {
        (void)value;
        return false;
    }
    // A paused page job cancelled: no engine runs to end it, so what it made
    // goes here, as at a running job's cancel.
    virtual void CancelWhilePaused() {}

    // Command downloads: files added to the running download.
    virtual void AddDownloadFiles(const std::wstring& fileListJson) { (void)fileListJson; }
    // Page uploads: files added to the job's file list.
    virtual void AddMakeFilesInfo(const std::wstring& fileInfoJson) { (void)fileInfoJson; }
};
