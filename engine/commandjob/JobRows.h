#pragma once

// A transfer job's stored progress in the transfer-state database: the file
// rows it stored under its own insert id (a later job object of the same
// transfer sees only its own), their slices, and for downloads the
// download-resume records. Without the request's database switch nothing is
// stored: inserts answer success, loads find nothing, counts are 0.

#include "common/system/LocalUser.h"
#include "engine/pagejob/PageStoredFiles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CFileInfo;
class CFileSlice;
class CTransferInfo;

// The job's own store of a file row (a derived job may store less).
using FileInsert = std::function<bool(const std::shared_ptr<CFileInfo>&)>;

class CJobRows {
public:
    CJobRows(std::shared_ptr<CTransferInfo> request, std::string insertId);
    virtual ~CJobRows() = default;

    virtual bool InsertFile(const std::shared_ptr<CFileInfo>& file) = 0;
    virtual bool InsertSlices(const std::shared_ptr<CFileInfo>& file) = 0;
    // Several slices of a file may be stored at once, never while the
    // file's slice map is being changed.
    bool InsertSlice(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice);
    virtual std::shared_ptr<CFileSlice> LoadSlice(const std::shared_ptr<CFileInfo>& file,
                                                  std::uint64_t offset) = 0;
    virtual std::int32_t Count() = 0;
    // count rows from start, in stored order.
    virtual std::vector<std::shared_ptr<CFileInfo>> Load(std::int32_t start, std::int32_t count) = 0;
    const std::string& InsertId() const { return m_insertId; }

protected:
    virtual bool InsertOneSlice(const std::shared_ptr<CFileInfo>& file,
                                const std::shared_ptr<CFileSlice>& slice) = 0;
    bool UseDb() const;
    std::string TransferId() const;

    const std::shared_ptr<CTransferInfo> m_request;
    const std::string m_insertId;
};

class CUploadJobRows : public CJobRows {
public:
    using CJobRows::CJobRows;
    bool InsertFile(const std::shared_ptr<CFileInfo>& file) override;
    bool InsertSlices(const std::shared_ptr<CFileInfo>& file) override;
    std::shared_ptr<CFileSlice> LoadSlice(const std::shared_ptr<CFileInfo>& file,
                                          std::uint64_t offset) override;
    std::int32_t Count() override;
    std::vector<std::shared_ptr<CFileInfo>> Load(std::int32_t start, std::int32_t count) override;
    // The row at index; empty when there is none.
    std::shared_ptr<CFileInfo> LoadAt(std::int32_t index);
    // A retried run takes the stored row of the file back (true); any other
    // file is stored anew through insert (false).
    bool LoadOrInsert(const std::shared_ptr<CFileInfo>& file, bool retry, const FileInsert& insert);
    // A slice the relay receiver may fetch.
    bool InsertSentRelaySlice(const std::shared_ptr<CFileInfo>& file,
                              const std::shared_ptr<CFileSlice>& slice, const std::wstring& integrity);
    // The file, slice and virtual-file stores closed (the files stay).
    void Close();

protected:
    bool InsertOneSlice(const std::shared_ptr<CFileInfo>& file,
                        const std::shared_ptr<CFileSlice>& slice) override;
};

// How a download takes back a stored file row; the programs differ.
struct DownloadResumeRules {
    // Only a retried run (or a retried file) takes rows back.
    bool onlyOnRetry = false;
    // A file whose size is not known yet starts again.
    bool tempSizeStartsAgain = false;
    // A link in place of the partial file counts as the partial file (the
    // partial file is looked at without following links).
    bool linkCountsAsPartial = false;
};

class CDownloadJobRows : public CJobRows {
public:
    CDownloadJobRows(std::shared_ptr<CTransferInfo> request, std::string insertId);
    // The rows that earlier runs of the transfer stored, read before this
    // run stores any: a file rebuilt from the stored request takes the row
    // of the same file (its URL and name) when it has no id of its own.
    void ReadEarlierRuns();
    // A partial file has one owner: its resume record of another file goes.
    bool InsertFile(const std::shared_ptr<CFileInfo>& file) override;
    bool InsertSlices(const std::shared_ptr<CFileInfo>& file) override;
    // From the earlier transfer the file resumes, when it names one.
    std::shared_ptr<CFileSlice> LoadSlice(const std::shared_ptr<CFileInfo>& file,
                                          std::uint64_t offset) override;
    std::int32_t Count() override;
    std::vector<std::shared_ptr<CFileInfo>> Load(std::int32_t start, std::int32_t count) override;
    bool DeleteSlice(const std::string& sliceKey);
    // The stored row taken back (true: go on from it, or it is complete), or
    // the file stored anew through insert (false). A row whose partial file is gone starts
    // again from 0.
    bool LoadOrInsert(const std::shared_ptr<CFileInfo>& file, bool retry, const DownloadResumeRules& rules,
                      const std::optional<LocalUser>& fileUser, const FileInsert& insert);
    // The resume records of a completed file's partial file go, whatever the
    // database switch says; the partial path it had.
    std::wstring ForgetPartial(const std::shared_ptr<CFileInfo>& file);
    // The transfer's rows, slices, virtual files and request removed.
    void RemoveAll();
    void Close();

protected:
    bool InsertOneSlice(const std::shared_ptr<CFileInfo>& file,
                        const std::shared_ptr<CFileSlice>& slice) override;

private:
    CStoredPageFiles m_earlierRuns;
};
