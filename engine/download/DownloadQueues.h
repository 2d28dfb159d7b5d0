#pragma once

// The work queues of the download data path: write commands for the single
// file writer, files for the decrypt threads and finished slices for the
// report threads. Each wraps one CBlockingQueue; a stop puts its stop items
// at the front, ahead of all pending work, and from then on front pushes are
// dropped.

#include <cstdint>
#include <memory>
#include <string>

#include "common/thread/BlockingQueue.h"

class CDecryptFileInfo;
class CDownloadFileInfo;
class CDownloadFileSlice;

enum eFileCommandItemType : std::int32_t {
    FILE_COMMAND_ITEM_TYPE_TERMINATE = 0,
    FILE_COMMAND_ITEM_TYPE_WRITE = 1,         // write the file's next downloaded chunk
    FILE_COMMAND_ITEM_TYPE_WRITE_DECRYPT = 2, // write the file's next decrypted chunk
    FILE_COMMAND_ITEM_TYPE_FINISH = 3,        // finish a file whose slices were all found written
};

// One order to the writer: the file whose next chunk to write. It never
// names the slice or the chunk; the writer finds them in the file.
class CFileCommandItem {
public:
    CFileCommandItem() = default;
    explicit CFileCommandItem(eFileCommandItemType type) : m_type(type) {}
    CFileCommandItem(eFileCommandItemType type, std::string uniqueId)
        : m_type(type), m_uniqueId(std::move(uniqueId))
    {
    }

    eFileCommandItemType GetFileCommandItemType() const { return m_type; }
    void SetFileCommandItemType(eFileCommandItemType type) { m_type = type; }
    std::string GetUniqueId() const { return m_uniqueId; }
    void SetUniqueId(const std::string& uniqueId) { m_uniqueId = uniqueId; }

private:
    eFileCommandItemType m_type = FILE_COMMAND_ITEM_TYPE_WRITE;
    std::string m_uniqueId;
};

// Items are held through shared pointers so that an empty pointer can stand
// for "nothing"; the stop item of each queue is a real item (or, for the
// decrypt queue, an empty pointer the taker reads as stop).
template <typename Item> class CStopFrontQueue {
public:
    // One item wakes one taker: the decrypt threads of a job all wait on
    // one queue, and a file pushed at every slice its writer hands over woke
    // every one of them to find it taken.
    void Push(std::shared_ptr<Item> item) { m_items.Push(std::move(item)); }
    void PushFront(std::shared_ptr<Item> item)
    {
        m_items.Update([&](auto& items) {
            if (m_terminated)
                return false;
            items.push_front(std::move(item));
            return true;
        });
    }
    // n stop items at the front, one wake-up each.
    void PushTerminate(int n, const std::shared_ptr<Item>& stopItem)
    {
        for (int i = 0; i < n; ++i) {
            m_items.Update([&](auto& items) {
                m_terminated = true;
                items.push_front(stopItem);
                return true;
            });
        }
    }
    // Blocks while empty.
    std::shared_ptr<Item> Pop() { return m_items.Pop(); }
    // Empty at once when there is nothing.
    std::shared_ptr<Item> TryPop() { return m_items.TryPop(); }
    std::int32_t Count() const { return m_items.Count(); }
    void Clear() { m_items.Clear(); }

private:
    CBlockingQueue<std::shared_ptr<Item>> m_items;
    bool m_terminated = false; // under the queue's data lock
};

// The writer's commands (one writer: one stop item).
class CFileCommandQueue {
public:
    void Push(const CFileCommandItem& item) { m_items.Push(std::make_shared<CFileCommandItem>(item)); }
    void PushFront(const CFileCommandItem& item)
    {
        m_items.PushFront(std::make_shared<CFileCommandItem>(item));
    }
    void PushTerminate()
    {
        m_items.PushTerminate(1, std::make_shared<CFileCommandItem>(FILE_COMMAND_ITEM_TYPE_TERMINATE));
    }
    CFileCommandItem Pop()
    {
        const std::shared_ptr<CFileCommandItem> item = m_items.Pop();
        return item ? *item : CFileCommandItem(FILE_COMMAND_ITEM_TYPE_TERMINATE);
    }
    // The next command without waiting; false when there is none.
    bool TryPop(CFileCommandItem& command)
    {
        const std::shared_ptr<CFileCommandItem> item = m_items.TryPop();
        if (item)
            command = *item;
        return item != nullptr;
    }
    std::int32_t Count() const { return m_items.Count(); }
    void Clear() { m_items.Clear(); }

private:
    CStopFrontQueue<CFileCommandItem> m_items;
};

// Files with a slice ready to decrypt; an empty pointer is the stop item.
using CDecrptFileQueue = CStopFrontQueue<CDecryptFileInfo>;

enum eDownloadActionType : std::int32_t {
    DOWNLOAD_ACTION_TYPE_TERMINATE = 0,
    DOWNLOAD_ACTION_TYPE_SLICE_COMPLETED = 1,
};

// The bytes a finished slice covered, first and last, as it finished: the
// slice record itself may be merged with its neighbours before its report
// goes out, and the receiver frees what it holds by these offsets.
struct SliceOffsets {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// A finished slice to report, or a stop order.
class CDownloadActionInfo {
public:
    CDownloadActionInfo() = default;
    CDownloadActionInfo(eDownloadActionType type, std::shared_ptr<CDownloadFileInfo> file,
                        SliceOffsets offsets)
        : m_type(type), m_file(std::move(file)), m_offsets(offsets)
    {
    }
    eDownloadActionType GetType() const { return m_type; }
    std::shared_ptr<CDownloadFileInfo> GetFileInfo() const { return m_file; }
    SliceOffsets GetOffsets() const { return m_offsets; }

private:
    eDownloadActionType m_type = DOWNLOAD_ACTION_TYPE_TERMINATE;
    std::shared_ptr<CDownloadFileInfo> m_file;
    SliceOffsets m_offsets;
};

using CDownloadActionQueue = CStopFrontQueue<CDownloadActionInfo>;
