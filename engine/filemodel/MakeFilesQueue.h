#pragma once

// The batches of files that a page adds to its running upload
// ("addUploadFiles"), on their way from the page's thread to the upload
// job's file-list thread. Unbounded, first in first out; a terminate marker
// goes in front of everything queued and stops the one consumer at its next
// Pop. The queue neither reads nor checks the documents it carries.

#include <iterator>
#include <memory>
#include <string>

#include "common/json/JsonValue.h"
#include "common/thread/BlockingQueue.h"

// One batch: the page's message as a parsed document (null when the text
// did not parse), or a terminate marker.
class CMakeFilesInfo {
public:
    CMakeFilesInfo() = default;
    explicit CMakeFilesInfo(const std::wstring& json);
    explicit CMakeFilesInfo(bool terminate) : m_terminate(terminate) {}
    CMakeFilesInfo(const CMakeFilesInfo&) = delete;
    CMakeFilesInfo& operator=(const CMakeFilesInfo&) = delete;

    bool IsTerminate() const { return m_terminate; }
    WDocument& GetJsonDocument() { return m_document; }

private:
    WDocument m_document;
    bool m_terminate = false;
};

class CMakeFilesQueue {
public:
    void Push(std::shared_ptr<CMakeFilesInfo> entry) { m_items.Push(std::move(entry)); }
    // One more marker, ahead of every queued entry.
    void PushTerminate() { m_items.PushFront(std::make_shared<CMakeFilesInfo>(true)); }
    // The front entry, waiting without time-out while there is none; one
    // caller at a time waits.
    std::shared_ptr<CMakeFilesInfo> Pop() { return m_items.Pop(); }
    // Drops every queued entry, markers included.
    void Clear() { m_items.Clear(); }
    // Drops the markers left from an earlier consumer, keeping the batches
    // in their order.
    void DropTerminateMarkers()
    {
        m_items.Update([](auto& items) {
            for (auto it = items.begin(); it != items.end();)
                it = (*it && (*it)->IsTerminate()) ? items.erase(it) : std::next(it);
            return false;
        });
    }
    int Count() const { return m_items.Count(); }

private:
    CBlockingQueue<std::shared_ptr<CMakeFilesInfo>> m_items;
};
