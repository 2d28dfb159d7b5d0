#pragma once

// The monitoring-report outbox as the tray's transfers use it: report rows
// and per-transfer settings stored in the database folder that the agent's
// report sender reads. The tray's transfer manager holds one; until a real
// store is installed it keeps nothing and answers false.

#include <memory>
#include <string>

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
