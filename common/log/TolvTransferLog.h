#pragma once

#include "common/log/TolvLog.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

// The log of one transfer: six daily files like the process log's, in a
// folder named by the transfer id under the process's log folder. One writer
// is shared by every thread of a transfer.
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

    void Write(int level, const std::wstring& text, int flags);
    void Write(int level, const std::string& text, int flags);

    // Append a finished entry to this writer's file of the kind; always true.
    bool WriteBasicLog(const std::wstring& entry);
    bool WriteHttpLog(const std::wstring& entry);
    bool WriteDebugLog(const std::wstring& entry);
    bool WriteMFTTransferLog(const std::wstring& entry);
    bool WriteErrorLog(const std::wstring& entry);
    bool WriteTransferErrorLog(const std::wstring& entry);

    // The writer's folder, which may not exist before the first entry.
    std::wstring GetLogPath() const;

private:
    bool AppendToKind(int index, const std::wstring& entry);

    std::mutex m_folderMutex;
    std::wstring m_folder;
    mutable std::array<LogKind, kKindCount> m_kinds;
    std::string m_transferId;
};
