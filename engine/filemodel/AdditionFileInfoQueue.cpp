#include "engine/filemodel/AdditionFileInfoQueue.h"

#include <boost/thread/locks.hpp>

CAdditionFileInfoQueue::~CAdditionFileInfoQueue()
{
    Clear();
}

void CAdditionFileInfoQueue::Insert(std::shared_ptr<CAdditionFileInfo> record, bool front)
{
    boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
    if (front) {
        m_records.push_front(std::move(record));
    } else {
        m_records.push_back(std::move(record));
    }
    // Signalled under the data lock: a Pop that found the queue empty holds
    // the data lock until it holds the wait lock, so it cannot miss this.
    boost::unique_lock<boost::mutex> waitLock(m_waitMutex);
    m_condition.notify_one();
}

void CAdditionFileInfoQueue::Push(std::shared_ptr<CAdditionFileInfo> record)
{
    Insert(std::move(record), false);
}

void CAdditionFileInfoQueue::PushFront(std::shared_ptr<CAdditionFileInfo> record)
{
    Insert(std::move(record), true);
}

std::shared_ptr<CAdditionFileInfo> CAdditionFileInfoQueue::Pop()
{
    boost::unique_lock<boost::mutex> popLock(m_popMutex);
    for (;;) {
        boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
        if (m_terminate) {
            return nullptr;
        }
        if (!m_records.empty()) {
            std::shared_ptr<CAdditionFileInfo> record = std::move(m_records.front());
            m_records.pop_front();
            return record;
        }
        boost::unique_lock<boost::mutex> waitLock(m_waitMutex);
        dataLock.unlock();
        m_condition.wait(waitLock);
    }
}

void CAdditionFileInfoQueue::Terminate(bool value)
{
    boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
    m_terminate = value;
    boost::unique_lock<boost::mutex> waitLock(m_waitMutex);
    m_condition.notify_one();
}

bool CAdditionFileInfoQueue::Terminate() const
{
    boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
    return m_terminate;
}

std::int32_t CAdditionFileInfoQueue::Count() const
{
    boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
    return static_cast<std::int32_t>(m_records.size());
}

void CAdditionFileInfoQueue::Clear()
{
    boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
    m_records.clear();
}
