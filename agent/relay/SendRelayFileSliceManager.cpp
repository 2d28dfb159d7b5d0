#include "agent/relay/SendRelayFileSliceManager.h"

#include "common/constants/ProtocolNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/file/PrivateFiles.h"
#include "common/log/TolvLog.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/job/EngineThread.h"
#include "engine/records/StoredValueText.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <vector>

namespace {

const std::string kTable = RELAYFILESLICE_TABLE_NAME;
const wchar_t* const kRelayAccept =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

std::mutex g_cycleMutex;
std::chrono::milliseconds g_cycle{1000};
std::function<void(const std::string&)> g_loopEndHook;

std::chrono::milliseconds Cycle()
{
    std::lock_guard<std::mutex> lock(g_cycleMutex);
    return g_cycle;
}

std::string Where()
{
    return std::string(" WHERE ") + RELAYFILESLICE_TRANSFERID_COLUMN_NAME + " = ?1;";
}

} // namespace

// ---- Sender ----

void CSendRelayFileSliceThread::SetCycle(std::chrono::milliseconds cycle)
{
    std::lock_guard<std::mutex> lock(g_cycleMutex);
    g_cycle = cycle;
}

void CSendRelayFileSliceThread::SetLoopEndHook(std::function<void(const std::string& transferId)> hook)
{
    std::lock_guard<std::mutex> lock(g_cycleMutex);
    g_loopEndHook = std::move(hook);
}

CSendRelayFileSliceThread::CSendRelayFileSliceThread(std::weak_ptr<CSendRelayFileSliceManager> manager,
                                                     const std::string& transferId, const std::wstring& url,
                                                     bool started, bool finish, std::int32_t retry)
    : m_manager(std::move(manager)), m_transferId(transferId), m_url(url), m_started(started),
      m_finish(finish), m_retry(retry)
{
}

CSendRelayFileSliceThread::~CSendRelayFileSliceThread()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread && m_thread->joinable())
        m_thread->detach(); // the last holder was the sender's own thread
}

bool CSendRelayFileSliceThread::RunThread()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_threadStarted)
        return true;
    std::shared_ptr<CSendRelayFileSliceThread> self = shared_from_this();
    m_thread = StartEngineThread("relay-slices", [self] {
        self->Send();
        self->ThreadEnds();
    });
    m_threadStarted = m_thread != nullptr;
    return m_threadStarted;
}

void CSendRelayFileSliceThread::ThreadEnds()
{
    // The thread object holds this thread's body, which holds the sender:
    // unless someone waits to join it, the thread lets go of itself.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_joiners == 0 && m_thread) {
        m_thread->detach();
        m_thread.reset();
    }
}

bool CSendRelayFileSliceThread::IsRunningThread()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    return m_thread != nullptr;
}

void CSendRelayFileSliceThread::Notify()
{
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

void CSendRelayFileSliceThread::IsTerminate(bool terminate)
{
    m_terminate = terminate;
    if (terminate)
        Notify();
}

void CSendRelayFileSliceThread::join()
{
    std::shared_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (!m_thread || m_thread->get_id() == boost::this_thread::get_id())
            return;
        ++m_joiners;
        thread = m_thread;
    }
    JoinEngineThread(thread);
    std::lock_guard<std::mutex> lock(m_threadMutex);
    --m_joiners;
    if (m_thread == thread)
        m_thread.reset();
}

bool CSendRelayFileSliceThread::Post(bool start, const std::string& fileList, bool finish)
{
    CTolvCURL client(std::string(), 10, 30, false, std::string(), std::string(), true);
    client.SetURL(m_url, false);
    client.SetHeader(L"Accept", kRelayAccept);
    client.SetHeader(L"Cache-Control", L"no-cache");
    client.SetPostData(L"_action", start ? L"startDownload" : L"addDownloadFiles", true);
    client.SetPostData(L"_transferId", Utf8ToWide(m_transferId), true);
    if (!start) {
        client.SetPostData(L"_fileList", fileList, true);
        client.SetPostData(L"_finish", finish ? L"true" : L"false", true);
    }
    CResponseData response("UTF-8", false);
    client.SetResponseHeaderPtr(&response);
    client.SetDownloadDataPtr(&response, WriteResponseData);
    const CURLcode code = client.Perform();
    CTolvLog log;
    if (code != CURLE_OK) {
        log.WriteLine(LOG_LEVEL_ERROR,
                      L"SendRelayFileSliceThread Send\t" + CTolvCURL::GetErrorMessage(code) + L"\t Failed");
        return false;
    }
    if (!response.IsResponseOK()) {
        log.WriteLine(LOG_LEVEL_ERROR, L"SendRelayFileSliceThread Send\t" +
                                           std::to_wstring(response.GetStatusCode()) + L"\r\n" +
                                           response.GetResponseData() + L" Failed");
        return false;
    }
    log.WriteDump(LOG_LEVEL_ERROR, L"SendRelayFileSliceThread Send\t" + client.GetRequestMessage() +
                                       L"\r\n\r\n" + response.GetResponseData() + L"\r\n");
    return true;
}

void CSendRelayFileSliceThread::Send()
{
    std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
    database->CreateSendRelayFileSliceTable(m_transferId);
    bool finalBatchSent = false;
    bool storeDeleted = false;
    for (;;) {
        if (m_terminate)
            break;
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            m_wake.wait_for(lock, Cycle(), [this] { return m_woken || m_terminate.load(); });
            m_woken = false;
        }
        if (m_terminate)
            break;
        if (m_url.empty()) {
            m_finish = true;
            break;
        }
        std::shared_ptr<CSendRelayFileSliceManager> manager = m_manager.lock();
        if (!manager)
            break;
        if (!m_started) {
            if (manager->IsStartedRelayFileSlice(m_transferId)) {
                m_started = true;
            } else {
                if (Post(true, std::string(), false)) {
                    manager->StartedRelayFileSlice(m_transferId);
                    m_started = true;
                }
                continue;
            }
        }
        std::string batch;
        const std::vector<std::string> ids = database->GetSendRelayFileSlice(m_transferId, batch);
        const bool finish = m_finish;
        if (!ids.empty() || finish) {
            if (Post(false, batch, finish)) {
                database->RemoveSendRelayFileSlice(m_transferId, ids);
                if (finish)
                    finalBatchSent = true;
            }
        }
        if (finalBatchSent && m_finish) {
            // Only a store that reads empty lets the transfer go.
            std::int32_t count = 0;
            if (database->ReadSendRelayFileSliceCount(m_transferId, count) && count == 0) {
                manager->RemoveRelayFileSlice(m_transferId);
                database->DeleteSendRelayFileSliceTable(m_transferId);
                storeDeleted = true;
                break;
            }
        }
    }
    // From here on a push starts a new sender instead of waking this one.
    m_loopEnded = true;
    if (!storeDeleted)
        database->CloseSendRelayFileSliceTable(m_transferId);
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_cycleMutex);
        hook = g_loopEndHook;
    }
    if (hook)
        hook(m_transferId);
    if (std::shared_ptr<CSendRelayFileSliceManager> manager = m_manager.lock())
        manager->Leave(this);
}

// ---- Manager ----

CSendRelayFileSliceManager::CSendRelayFileSliceManager() = default;

CSendRelayFileSliceManager::~CSendRelayFileSliceManager()
{
    Terminate();
}

void CSendRelayFileSliceManager::FreeInstance()
{
    if (std::shared_ptr<CSendRelayFileSliceManager> manager = CurrentInstance())
        manager->Terminate();
    CSingleton<CSendRelayFileSliceManager>::FreeInstance();
}

bool CSendRelayFileSliceManager::CreateRelayFileSliceTable(const std::string& databaseRoot)
{
    std::unique_lock<std::shared_mutex> lock(m_dbMutex);
    if (!m_db) {
        const std::string folder = AppendPathToString(databaseRoot, std::string(TRANSFERINFO_DB_FOLDER_NAME));
        if (!MakePrivateFolders(folder))
            return false;
        m_db = SqliteConnection::Open(AppendPathToString(folder, std::string(RELAYFILESLICE_DB_FILE_NAME)),
                                      SqliteConnection::kReadWriteCreate);
        if (!m_db)
            return false;
    }
    return m_db->Execute("CREATE TABLE IF NOT EXISTS " + kTable + " (" +
                         RELAYFILESLICE_TRANSFERID_COLUMN_NAME + " TEXT PRIMARY KEY, " +
                         RELAYFILESLICE_URL_COLUMN_NAME + " TEXT, " + RELAYFILESLICE_STARTED_COLUMN_NAME +
                         " INTEGER DEFAULT 0, " + RELAYFILESLICE_FINISH_COLUMN_NAME + " INTEGER DEFAULT 0, " +
                         RELAYFILESLICE_RETRY_COLUMN_NAME + " INTEGER DEFAULT 0);");
}

bool CSendRelayFileSliceManager::InsertRelayFileSlice(const std::string& transferId, const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> lock(m_dbMutex);
    if (!m_db)
        return false;
    if (url.empty())
        return true;
    // A new start of the transfer begins its notices afresh.
    SqliteStatement remove = m_db->Prepare("DELETE FROM " + kTable + Where());
    remove.BindText(1, transferId);
    if (!RunLogged(remove))
        return false;
    SqliteStatement insert =
        m_db->Prepare("INSERT INTO " + kTable + " (" + RELAYFILESLICE_TRANSFERID_COLUMN_NAME + ", " +
                      RELAYFILESLICE_URL_COLUMN_NAME + ") VALUES (?1, ?2);");
    insert.BindText(1, transferId).BindText(2, CTransferInfoDBManager::EncryptText(transferId, url));
    return RunLogged(insert);
}

bool CSendRelayFileSliceManager::RunUpdate(const std::string& sql, const std::string& transferId)
{
    std::unique_lock<std::shared_mutex> lock(m_dbMutex);
    if (!m_db)
        return false;
    SqliteStatement statement = m_db->Prepare(sql);
    statement.BindText(1, transferId);
    return RunLogged(statement);
}

bool CSendRelayFileSliceManager::StartedRelayFileSlice(const std::string& transferId)
{
    return RunUpdate("UPDATE " + kTable + " SET " + RELAYFILESLICE_STARTED_COLUMN_NAME + " = 1" + Where(),
                     transferId);
}

bool CSendRelayFileSliceManager::FinishRelayFileSlice(const std::string& transferId)
{
    return RunUpdate("UPDATE " + kTable + " SET " + RELAYFILESLICE_FINISH_COLUMN_NAME + " = 1" + Where(),
                     transferId);
}

bool CSendRelayFileSliceManager::RemoveRelayFileSlice(const std::string& transferId)
{
    return RunUpdate("DELETE FROM " + kTable + Where(), transferId);
}

bool CSendRelayFileSliceManager::IsStartedRelayFileSlice(const std::string& transferId)
{
    std::shared_lock<std::shared_mutex> lock(m_dbMutex);
    if (!m_db)
        return false;
    SqliteStatement select = m_db->Prepare("SELECT " + std::string(RELAYFILESLICE_STARTED_COLUMN_NAME) +
                                           " FROM " + kTable + Where());
    select.BindText(1, transferId);
    SqliteRows rows;
    if (!ReadLogged(select, rows))
        return false;
    return !rows.rows.empty() && !rows.rows[0].empty() && rows.rows[0][0].value_or("") == "1";
}

bool CSendRelayFileSliceManager::DeleteRelayFileSliceTable()
{
    std::unique_lock<std::shared_mutex> lock(m_dbMutex);
    return m_db && m_db->Execute("DELETE FROM " + kTable + ";");
}

bool CSendRelayFileSliceManager::DropRelayFileSliceTable()
{
    std::unique_lock<std::shared_mutex> lock(m_dbMutex);
    return m_db && m_db->Execute("DROP TABLE " + kTable + ";");
}

bool CSendRelayFileSliceManager::LoadAllRelayFileSlice()
{
    SqliteRows rows;
    {
        std::shared_lock<std::shared_mutex> lock(m_dbMutex);
        if (!m_db)
            return false;
        SqliteStatement select = m_db->Prepare("SELECT * FROM " + kTable + ";");
        if (!ReadLogged(select, rows) || rows.rows.empty())
            return false;
    }
    for (std::size_t index = 0; index < rows.rows.size(); ++index) {
        if (m_terminate)
            return true;
        const StoredRow row = ToStoredRow(rows, index);
        const std::string transferId = CellText(row, RELAYFILESLICE_TRANSFERID_COLUMN_NAME);
        bool failed = false;
        const std::wstring url = CTransferInfoDBManager::DecryptText(
            transferId, CellText(row, RELAYFILESLICE_URL_COLUMN_NAME), failed);
        if (failed)
            LogErrorLine("relay notice row of " + transferId + " does not decrypt");
        std::int32_t retry = 0;
        ParseStoredNumber(CellText(row, RELAYFILESLICE_RETRY_COLUMN_NAME), retry);
        Push(std::make_shared<CSendRelayFileSliceThread>(
            weak_from_this(), transferId, failed ? std::wstring() : url,
            CellText(row, RELAYFILESLICE_STARTED_COLUMN_NAME) == "1",
            CellText(row, RELAYFILESLICE_FINISH_COLUMN_NAME) == "1", retry));
    }
    return true;
}

void CSendRelayFileSliceManager::Push(const std::string& transferId, const std::wstring& url, bool finish)
{
    std::unique_lock<std::shared_mutex> lock(m_registryMutex);
    if (m_terminate)
        return; // a sender made now would outlive the stop
    ForgetEndedRetired();
    std::shared_ptr<CSendRelayFileSliceThread>& sender = m_senders[transferId];
    if (sender && sender->HasEnded()) {
        m_retired.push_back(sender);
        sender.reset();
    }
    if (!sender)
        sender =
            std::make_shared<CSendRelayFileSliceThread>(weak_from_this(), transferId, url, false, finish, 0);
    else
        sender->IsFinish(finish);
    sender->RunThread();
    if (finish)
        sender->Notify();
}

void CSendRelayFileSliceManager::Push(const std::shared_ptr<CSendRelayFileSliceThread>& sender)
{
    std::unique_lock<std::shared_mutex> lock(m_registryMutex);
    if (m_terminate || !sender)
        return;
    ForgetEndedRetired();
    std::shared_ptr<CSendRelayFileSliceThread>& entry = m_senders[sender->GetTransferId()];
    if (entry && entry != sender)
        m_retired.push_back(entry);
    entry = sender;
    sender->RunThread();
}

void CSendRelayFileSliceManager::ForgetEndedRetired()
{
    m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(),
                                   [](const std::shared_ptr<CSendRelayFileSliceThread>& sender) {
                                       return !sender->IsRunningThread();
                                   }),
                    m_retired.end());
}

void CSendRelayFileSliceManager::Leave(const CSendRelayFileSliceThread* sender)
{
    std::unique_lock<std::shared_mutex> lock(m_registryMutex);
    auto found = m_senders.find(sender->GetTransferId());
    if (found != m_senders.end() && found->second.get() == sender)
        m_senders.erase(found); // its own thread still holds it
}

void CSendRelayFileSliceManager::Remove(const std::string& transferId)
{
    std::shared_ptr<CSendRelayFileSliceThread> released;
    std::unique_lock<std::shared_mutex> lock(m_registryMutex);
    auto found = m_senders.find(transferId);
    if (found == m_senders.end())
        return;
    released = std::move(found->second);
    m_senders.erase(found);
    released->Notify();
    lock.unlock();
}

void CSendRelayFileSliceManager::Terminate()
{
    m_terminate = true;
    std::vector<std::shared_ptr<CSendRelayFileSliceThread>> senders;
    {
        std::unique_lock<std::shared_mutex> lock(m_registryMutex);
        for (auto& entry : m_senders)
            senders.push_back(entry.second);
        senders.insert(senders.end(), m_retired.begin(), m_retired.end());
    }
    for (auto& sender : senders)
        sender->IsTerminate(true);
    for (auto& sender : senders)
        sender->join();
}

std::size_t CSendRelayFileSliceManager::SenderCount()
{
    std::shared_lock<std::shared_mutex> lock(m_registryMutex);
    return m_senders.size();
}
