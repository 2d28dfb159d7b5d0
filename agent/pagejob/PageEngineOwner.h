#pragma once

// The engine's owner as a page job gives it: the calls that a page download
// and a page upload answer alike, forwarded to the job. Each job's owner
// adds what is its own kind's.

#include "engine/job/TransferJobOwner.h"

#include <cstdint>
#include <memory>
#include <string>

template <class Job> class CPageEngineOwner : public ITransferJobOwner {
public:
    explicit CPageEngineOwner(Job& job) : m_job(job) {}

    bool TransferStart() override { return m_job.TransferStart(); }
    void TransferCompleted() override { m_job.TransferCompleted(); }
    void TransferError() override { m_job.TransferError(); }
    void TransferCancel() override { m_job.TransferCancel(); }
    void TransferPause() override { m_job.TransferPause(); }
    bool TransferErrorConfirm(CTransferError& error) override { return m_job.TransferErrorConfirm(error); }
    void TransferStatus(CTransferStatus*) override { m_job.CheckTimeout(); }
    void TransferStatusId(eTRANSFER_STATUS_ID id) override { m_job.SetTransferStatusId(id); }
    std::wstring TransferCompletedFileInfo() override { return m_job.GetTransferCompletedFileInfo(); }
    bool PushMftInfo(const std::shared_ptr<CMFTTransferInfo>& record) override
    {
        return m_job.InsertMftInfoDB(record);
    }
    bool InsertFileInfoDB(const std::shared_ptr<CFileInfo>& file) override
    {
        return m_job.InsertFileInfoDB(file);
    }
    bool InsertFileSlicesDB(const std::shared_ptr<CFileInfo>& file) override
    {
        return m_job.InsertFileSlicesDB(file);
    }
    bool InsertFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                           const std::shared_ptr<CFileSlice>& slice) override
    {
        return m_job.InsertFileSliceDB(file, slice);
    }
    bool InsertSliceRowBatchDB(const SliceRowBatch& batch) override
    {
        return m_job.InsertSliceRowBatchDB(batch);
    }
    std::shared_ptr<CFileSlice> LoadFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                                std::uint64_t offset) override
    {
        return m_job.LoadFromFileSlice(file, offset);
    }

protected:
    Job& m_job;
};
