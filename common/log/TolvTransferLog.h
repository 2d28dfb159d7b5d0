#pragma once

#include "common/log/TolvLog.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

// The log of one transfer: six daily files like the process log's, in a
// folder named by the transfer id under the process's log folder (its own
// and private, as that one is). One writer is shared by every thread of a
// transfer.
class CTolvTransferLog : public CTolvLog {
public:
    explicit CTolvTransferLog(std::shared_ptr<CPropertyDataBase> settings, bool developerOnly = false);
    // Settings loaded from the given file.
    explicit CTolvTransferLog(const std::string& settingsFilePath, bool developerOnly = false);
    ~CTolvTransferLog() override;

    // Refreshes the process log's names, then the writer's own (when given).
    static void Init(CTolvTransferLog* writer);
    // Computes the writer's folder and today's six file paths; creates nothing.
    void SetEachLogPath();

    // The writer's folder, which may not exist before the first entry.
    std::wstring GetLogPath() const;
    // Closes the files open now; a later entry opens its file again.
    void CloseFiles();

protected:
    bool AppendEntry(int index, const std::wstring& entry) override;

private:
    // The folder the files open in: the transfer's own beneath the process's
    // log folder (made, or found again, at need), or that one itself for an
    // id that is no folder name; empty when none can be had. Under the
    // folder lock.
    std::shared_ptr<const CLogFolder> OpenFolder();

    // Guards the folder's path and the two folders; taken after a kind's lock.
    mutable std::mutex m_folderMutex;
    std::wstring m_folder;
    std::shared_ptr<const CLogFolder> m_processFolder; // as the writer was built
    std::shared_ptr<const CLogFolder> m_ownFolder;     // from the first entry
    std::array<LogKind, kKindCount> m_kinds;
    std::string m_transferId;
};
