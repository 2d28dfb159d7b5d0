#pragma once

#include <cstdint>
#include <string>

// What a schedule thread is asked to do next.
enum eScheduleType : std::int32_t {
    SCHEDULE_TYPE_TERMINATE = 0,             // the schedule thread that pops it ends
    SCHEDULE_TYPE_ATTACH_FILE_COMPLETED = 1, // send the file's completion request
    SCHEDULE_TYPE_CREATE_FILE_SLICE = 2,     // cut a slice (of any file when the id is empty)
    SCHEDULE_TYPE_RECREATE_FILE_SLICE = 3,   // cut a slice of the file again
    SCHEDULE_TYPE_TRANSFER_SKIP = 4,         // pass the file over
};

// One request to the schedule threads, about the file with the unique id.
class CScheduleItem {
public:
    CScheduleItem() = default;
    explicit CScheduleItem(eScheduleType type) : m_scheduleType(type) {}
    CScheduleItem(eScheduleType type, std::string uniqueId)
        : m_scheduleType(type), m_uniqueId(std::move(uniqueId))
    {
    }
    // Polymorphic, so that a worker can tell a slice item from an item that
    // names only a file.
    virtual ~CScheduleItem() = default;
    CScheduleItem(const CScheduleItem&) = default;
    CScheduleItem& operator=(const CScheduleItem&) = default;

    eScheduleType GetScheduleType() const { return m_scheduleType; }
    void SetScheduleType(eScheduleType type) { m_scheduleType = type; }
    std::string GetUniqueId() const { return m_uniqueId; }
    void SetUniqueId(const std::string& uniqueId) { m_uniqueId = uniqueId; }

private:
    eScheduleType m_scheduleType = SCHEDULE_TYPE_CREATE_FILE_SLICE;
    std::string m_uniqueId;
};

// A create-slice request for one byte range of the file, queued as a
// CScheduleItem.
class CSliceScheduleItem : public CScheduleItem {
public:
    CSliceScheduleItem(eScheduleType type, std::string uniqueId, std::uint64_t startOffset,
                       std::uint64_t endOffset)
        : CScheduleItem(type, std::move(uniqueId)), m_startOffset(startOffset), m_endOffset(endOffset)
    {
    }

    std::uint64_t GetStartOffset() const { return m_startOffset; }
    std::uint64_t GetEndOffset() const { return m_endOffset; }

private:
    std::uint64_t m_startOffset = 0;
    std::uint64_t m_endOffset = 0;
};
