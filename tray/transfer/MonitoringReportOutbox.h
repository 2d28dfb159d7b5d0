#pragma once

// The monitoring-report outbox as the tray's transfers use it: report rows
// and per-transfer settings stored in the database folder that the agent's
// report sender reads (the tray sends none itself). The tray's transfer
// manager holds the outbox files' store; tests may install another.

#include <memory>
#include <string>

#include "engine/reportoutbox/MFTDBManager.h"

class CMFTTransferInfo;
class CPropertyDataBase;

class CMonitoringReportOutbox {
public:
    virtual ~CMonitoringReportOutbox() = default;

    virtual bool CreateMftTable(const std::string& databaseFolder) = 0;
    virtual bool CreatePropertyDataTable(const std::string& databaseFolder) = 0;
    virtual bool InsertMftInfo(const std::shared_ptr<CMFTTransferInfo>& record) = 0;
    virtual bool InsertPropertyData(const std::string& transferId, const std::shared_ptr<CPropertyDataBase>& settings,
                                    bool transferError) = 0;
    virtual std::shared_ptr<CPropertyDataBase> GetPropertyData(const std::string& transferId) = 0;
};

// The outbox before a store is installed.
class CNoMonitoringReportOutbox : public CMonitoringReportOutbox {
public:
    bool CreateMftTable(const std::string&) override { return false; }
    bool CreatePropertyDataTable(const std::string&) override { return false; }
    bool InsertMftInfo(const std::shared_ptr<CMFTTransferInfo>&) override { return false; }
    bool InsertPropertyData(const std::string&, const std::shared_ptr<CPropertyDataBase>&, bool) override
    {
        return false;
    }
    std::shared_ptr<CPropertyDataBase> GetPropertyData(const std::string&) override { return nullptr; }
};

// The outbox files in the database folder, shared with the agent.
class CMftFilesOutbox : public CMonitoringReportOutbox {
public:
    bool CreateMftTable(const std::string& databaseFolder) override { return m_store.CreateMftTable(databaseFolder); }
    bool CreatePropertyDataTable(const std::string& databaseFolder) override
    {
        return m_store.CreatePropertyDataTable(databaseFolder);
    }
    bool InsertMftInfo(const std::shared_ptr<CMFTTransferInfo>& record) override
    {
        return m_store.InsertMftInfo(record);
    }
    bool InsertPropertyData(const std::string& transferId, const std::shared_ptr<CPropertyDataBase>& settings,
                            bool transferError) override
    {
        return m_store.InsertPropertyData(transferId, settings, transferError);
    }
    std::shared_ptr<CPropertyDataBase> GetPropertyData(const std::string& transferId) override
    {
        return m_store.GetPropertyData(transferId);
    }

private:
    CMFTDBManager m_store;
};
