#pragma once

// The entries of one page upload batch into the job's file list, in both
// programs: plain files listed (with the watermarked copies and thumbnails
// of chosen images), folders with content and every entry of a mass-file
// upload announced to the engine's file-info producer, virtual files for
// pages without local file access.

#include "common/json/JsonValue.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/filemodel/ExcludeFileCallback.h"
#include "engine/records/ThumbnailFileInfo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class CFileInfoList;
class CPropertyDataBase;
class CWebpageTransferInfo;

// Where the programs' rules differ.
struct PageUploadRules {
    // The tray's: leaves files out at the user's wish, for listed records
    // and announced items alike; empty in the agent.
    ExcludeFileCallback exclude;
    // The tray's: an entry's "viaUrl" goes with its records.
    bool takeViaUrl = false;
    // The agent's: what the page names is looked at with its sender's
    // rights, and a file the sender may not read is refused.
    bool actForSender = false;
    // The agent's: listing ends once the list is over its file-count or
    // size limit.
    bool stopAtListLimit = false;
};

// What one listing works with.
struct PageUploadTarget {
    CWebpageTransferInfo& request;
    CPropertyDataBase& settings;
    // The job's own list, whose limits count; records go into target.
    const CFileInfoList& jobList;
    CFileInfoList& target;
    CAdditionFileInfoQueue& additions;
    std::shared_ptr<CAdditionFileInfoQueue> ecmAdditions;
    // The files to upload for an image entry (its watermarked copy and
    // thumbnails, or the image itself); empty when the entry is no image.
    std::function<std::map<std::wstring, CThumbnailFileInfo>(std::int32_t index, const std::wstring& path)>
        images;
    std::function<bool()> stopped;
    std::function<void(const std::wstring&)> logError;
    // Entries listed (a file, an announced item, a virtual or a refused
    // file), and of them the refused ones.
    std::atomic<std::int32_t>& listed;
    std::atomic<std::int32_t>& refused;
};

// A named source that cannot be sent as named (gone, not readable for the
// user who asked, nowhere to send it, still being written by a download)
// is listed as a refused file (engine/filemodel/RefusedFiles.h), with its reason
// in the error log; the others are listed as they are.
void ListPageUploadEntries(const WValue& files, const PageUploadTarget& to, const PageUploadRules& rules);
