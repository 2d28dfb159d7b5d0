#pragma once

// The archive of a compressed page upload, for the page upload jobs of both
// programs: the page's batches are packed one after the other into one
// archive, which is finished with the batch marked last. The first batch of
// a job creates the archive, named after the stem of its first element, in
// a folder of the job's own under the transfer's "compress" folder (jobs
// packing same-named files never share an archive); later batches append
// after the bytes written. Each packed entry becomes a virtual-file row of
// the transfer.
//
// Used by one thread at a time (the caller serialises its batches).

#include "common/system/LocalUser.h"

#include "common/json/JsonValue.h"
#include "engine/archive/UploadArchive.h"
#include <optional>

#include <functional>
#include <string>

enum class ePageArchiveBatch {
    Open,     // packed; the archive waits for more batches
    Finished, // packed and finished: GetPath names the archive to upload
    Stopped,  // the stop check said stop: the archive is deleted
    Failed,   // logged; no archive is left
};

class CPageUploadArchive {
public:
    // files: the batch's elements (paths or objects); a batch that is not a
    // non-empty array fails. jobFolderName: the job's folder under
    // "<resumeInfoFolder>/compress".
    ePageArchiveBatch AddBatch(const WValue& files, bool lastFiles, const std::wstring& resumeInfoFolder,
                               const std::wstring& jobFolderName, const std::string& transferId,
                               const std::function<bool()>& isTerminate,
                               const std::optional<LocalUser>& sourceUser = std::nullopt);
    const std::wstring& GetPath() const { return m_archive.GetPath(); }
    void Reset()
    {
        m_archive.Reset();
        m_open = false;
    }

private:
    CUploadArchive m_archive;
    bool m_open = false; // started and neither finished nor dropped
};
