#pragma once

// The file-info producer of an upload job: turns the files and folders
// announced to the running job into upload file records (folders walked into
// one record per file and one per empty folder), each asked about through
// the owner's exclusion callback, sent plain, encrypted or compressed by its
// extension, and hands them to the job. It closes the job's list when the
// announcements end.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/job/WorkerThreadBases.h"

class CAdditionFileInfo;

class CCreateUploadFileInfoThread : public CCreateFileInfoBaseThread {
public:
    CCreateUploadFileInfoThread(CTransferManagerBaseThread* job, std::shared_ptr<CPropertyDataBase> settings);
    ~CCreateUploadFileInfoThread() override;

protected:
    // How a variant's producer differs from the plain one.
    struct Rules {
        std::wstring logName = L"CreateUploadFileInfoThread";
        // A listed extension makes a file's record a compressed one.
        bool compressByExtension = true;
        // Files of zero bytes get records.
        bool registersEmptyFiles = true;
    };
    CCreateUploadFileInfoThread(CTransferManagerBaseThread* job, std::shared_ptr<CPropertyDataBase> settings,
                                Rules rules);

    void Entry() override;

private:
    const Rules m_rules;
    class ItemWalk;
    // False when Entry is to return (a stop or the file limit met in a
    // folder walk).
    bool ProcessItem(const std::shared_ptr<CAdditionFileInfo>& item);
    // Ends the stream of announcements for the job.
    void FinishAnnouncements(bool notify);
};
