// The domain store ("domain"): the page transfer a reloaded page started
// earlier, found by its domain and desktop user, or by its resume id.
#include "engine/database/TransferInfoDBManager.h"

#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/TextConversion.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/StoreTables.h"

namespace {

const std::string kDomainTable = DOMAIN_TABLE_NAME;

// The host (and port) of an http or https domain, which encrypts every
// value of the domain's rows; empty for other domains.
std::string SiteOf(const std::string& domain)
{
    if (domain.compare(0, 7, "http://") != 0 && domain.compare(0, 8, "https://") != 0) {
        return std::string();
    }
    std::string site = domain.substr(domain.find("://") + 3);
    const std::size_t slash = site.find('/');
    if (slash != std::string::npos && slash > 0) {
        site.erase(slash);
    }
    return site;
}

// The conditions that find a domain's rows: its key without a resume id,
// else the resume id with the site and user; the direction always.
struct DomainMatch {
    std::string condition;
    std::vector<std::string> texts; // bound first, in order
    bool isUpload;                  // bound last
};

DomainMatch MatchOf(const std::string& domain, const std::string& resumeId, const std::string& user,
                    bool isUpload)
{
    const std::string site = SiteOf(domain);
    if (resumeId.empty()) {
        return {std::string(DOMAIN_NAME_COLUMN_NAME) + " = ?1 AND " + DOMAIN_ISUPLOAD_COLUMN_NAME + " = ?2",
                {CTransferInfoDBManager::EncryptText(site, domain + "-" + user)},
                isUpload};
    }
    return {
        std::string(DOMAIN_RESUME_ID_COLUMN_NAME) + " = ?1 AND " + DOMAIN_SITE_COLUMN_NAME + " = ?2 AND " +
            DOMAIN_USERNAME_COLUMN_NAME + " = ?3 AND " + DOMAIN_ISUPLOAD_COLUMN_NAME + " = ?4",
        {CTransferInfoDBManager::EncryptText(site, resumeId), CTransferInfoDBManager::EncryptText(site, site),
         CTransferInfoDBManager::EncryptText(site, user)},
        isUpload};
}

void BindMatch(SqliteStatement& statement, const DomainMatch& match)
{
    int index = 1;
    for (const std::string& text : match.texts) {
        statement.BindText(index++, text);
    }
    statement.BindInteger(index, match.isUpload ? 1 : 0);
}

} // namespace

bool CTransferInfoDBManager::CreateDomainTable()
{
    std::lock_guard<std::mutex> lock(m_domainMutex);
    return OpenGlobalStore(m_domainDb, DOMAIN_DB_FILE_NAME) && CreateStoreTable(*m_domainDb, DomainTable());
}

void CTransferInfoDBManager::AddColumnToDomainTable()
{
    std::lock_guard<std::mutex> lock(m_domainMutex);
    if (m_domainDb) {
        UpgradeStoreTable(*m_domainDb, DomainTable());
    }
}

bool CTransferInfoDBManager::InsertDomainInfo(const std::string& domain, const std::string& transferId,
                                              const std::wstring& fileInfo, const std::string& resumeId,
                                              const std::wstring& userName, bool isUpload)
{
    std::lock_guard<std::mutex> lock(m_domainMutex);
    if (!m_domainDb || domain.empty()) {
        return false;
    }
    const std::string site = SiteOf(domain);
    const std::string user = WideToUtf8(userName);
    std::string key = domain + "-" + user;
    if (!resumeId.empty()) {
        key += "-" + resumeId + "-" + (isUpload ? "1" : "0");
    }
    static const std::vector<std::string> columns = {
        DOMAIN_NAME_COLUMN_NAME,      DOMAIN_TRANSFERID_COLUMN_NAME, DOMAIN_FILEINFO_COLUMN_NAME,
        DOMAIN_RESUME_ID_COLUMN_NAME, DOMAIN_SITE_COLUMN_NAME,       DOMAIN_ISUPLOAD_COLUMN_NAME,
        DOMAIN_USERNAME_COLUMN_NAME};
    static const std::string sql = InsertSql(kDomainTable, columns, DOMAIN_NAME_COLUMN_NAME,
                                             std::vector<std::string>(columns.begin(), columns.end()));
    SqliteStatement insert = m_domainDb->Prepare(sql);
    insert.BindText(1, EncryptText(site, key))
        .BindText(2, transferId)
        .BindText(3, EncryptText(site, fileInfo))
        .BindText(4, EncryptText(site, resumeId))
        .BindText(5, EncryptText(site, site))
        .BindInteger(6, isUpload ? 1 : 0)
        .BindText(7, EncryptText(site, user));
    return RunLogged(insert);
}

bool CTransferInfoDBManager::GetDomainInfo(const std::string& domain, std::string& transferId,
                                           std::wstring& fileInfo, const std::string& resumeId,
                                           const std::wstring& userName, bool isUpload)
{
    std::lock_guard<std::mutex> lock(m_domainMutex);
    if (!m_domainDb || domain.empty()) {
        return false;
    }
    const DomainMatch match = MatchOf(domain, resumeId, WideToUtf8(userName), isUpload);
    SqliteStatement select =
        m_domainDb->Prepare("SELECT * FROM " + kDomainTable + " WHERE " + match.condition + ";");
    BindMatch(select, match);
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty()) {
        return false;
    }
    const std::string site = SiteOf(domain);
    for (const SqliteRows::Row& row : rows.rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            if (!row[column]) {
                continue;
            }
            if (rows.columns[column] == DOMAIN_TRANSFERID_COLUMN_NAME) {
                transferId = *row[column];
            } else if (rows.columns[column] == DOMAIN_FILEINFO_COLUMN_NAME) {
                fileInfo = DecryptText(site, *row[column]);
            }
        }
    }
    return true;
}

bool CTransferInfoDBManager::RemoveDomainInfo(const std::string& domain, const std::string& resumeId,
                                              const std::wstring& userName, bool isUpload)
{
    std::lock_guard<std::mutex> lock(m_domainMutex);
    if (!m_domainDb) {
        return false;
    }
    const DomainMatch match = MatchOf(domain, resumeId, WideToUtf8(userName), isUpload);
    SqliteStatement remove =
        m_domainDb->Prepare("DELETE FROM " + kDomainTable + " WHERE " + match.condition + ";");
    BindMatch(remove, match);
    return RunLogged(remove);
}

bool CTransferInfoDBManager::DeleteDomainTable()
{
    std::lock_guard<std::mutex> lock(m_domainMutex);
    return m_domainDb && m_domainDb->Execute("DELETE FROM " + kDomainTable + ";");
}

bool CTransferInfoDBManager::DropDomainTable()
{
    std::lock_guard<std::mutex> lock(m_domainMutex);
    return m_domainDb && m_domainDb->Execute("DROP TABLE " + kDomainTable + ";");
}
