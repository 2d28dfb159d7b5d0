#pragma once

// The monitored-file stores of the schedules: per schedule id one SQLite file
// "fileInfo/<id>/fileData" with the files the schedule has seen and their
// sizes. The agent and the tray program open the same files.

#include "common/util/Singleton.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class SqliteConnection;

class CFileData {
public:
    void SetIdx(std::int32_t index) { m_index = index; }
    std::int32_t GetIdx() const { return m_index; }
    void SetFilePath(const std::string& utf8);
    std::wstring GetFilePath() const { return m_filePath; }
    void SetFileName(const std::string& utf8);
    std::wstring GetFileName() const { return m_fileName; }
    void SetIntegrity(const std::string& utf8);
    std::wstring GetIntegrity() const { return m_integrity; }
    void SetFileSize(std::uint64_t size) { m_fileSize = size; }
    std::uint64_t GetFileSize() const { return m_fileSize; }

    // One stored column: the path, name and integrity columns and the size;
    // other columns are ignored. A size that is no unsigned decimal number
    // reads as 0.
    void SetValue(const std::string& column, const std::string& value);

private:
    std::int32_t m_index = -1;
    std::wstring m_filePath;
    std::wstring m_fileName;
    std::wstring m_integrity;
    std::uint64_t m_fileSize = 0;
};

class CFileDBManager : public CSingleton<CFileDBManager> {
public:
    CFileDBManager();
    ~CFileDBManager();

    void SetSqlitePath(const std::string& databaseFolder);
    // Opens (or reuses) the id's store and makes sure its table exists. An
    // id that is no plain folder name names no store: false.
    bool CreateFileTable(const std::string& scheduleId);
    void CloseFileTable(const std::string& scheduleId);
    bool InsertFileData(const std::string& scheduleId, const std::wstring& filePath,
                        const std::wstring& fileName, std::uint64_t fileSize, const std::wstring& integrity);
    // True when the path was found; the record is left as it was otherwise.
    bool SelectFileData(const std::string& scheduleId, const std::wstring& filePath, CFileData& fileData);
    void DeleteFileInfoFile(const std::string& scheduleId);
    // Every schedule's store; the plain files beside them stay.
    void DeleteFileDataDbFolder();
    // The open store of the id, or null; the caller holds the store lock.
    SqliteConnection* GetFileDb(const std::string& scheduleId) const;

private:
    std::string StoreFolder(const std::string& scheduleId) const;

    std::mutex m_storeLock;
    std::string m_databaseFolder;
    std::map<std::string, std::unique_ptr<SqliteConnection>> m_stores;
};
