#pragma once

// The packing step of a compressed command upload: every file entry of the
// request goes into one archive (folders with content are walked, their own
// name left out of the entry names), which then becomes the transfer's only
// file. Each packed entry is handed to the caller's recorder, which keeps it
// as a virtual file of the transfer.

#include "common/system/LocalUser.h"

#include "common/json/JsonValue.h"
#include <optional>

#include <cstdint>
#include <functional>
#include <string>

class CUploadArchive;

struct PackedUploadEntry {
    std::string fileId; // a new random UUID
    std::string rowId;  // the element's "rowID" for an entry it names directly, else empty
    std::string boxId;
    std::wstring sourcePath;
    std::wstring entryName;
    std::uint64_t size = 0;
    bool isFolder = false;
    std::wstring yelInfo;    // compact JSON text of the element's "yelInfo"
    bool fromObject = false; // the element was an object (not a bare path)
    // The walked folder for a walked item, the parent folder otherwise.
    std::wstring monitoringPath;
};

enum class eUploadPackResult {
    Packed,  // the archive is finished and closed
    Stopped, // the terminate check said stop: the archive is deleted
    Failed,  // see the error log: no archive is left
};

struct UploadPackingHooks {
    std::function<bool()> isTerminate;
    std::function<void(const PackedUploadEntry&)> recordEntry;
    // The local user whose rights the sources are looked at and read with
    // (none: the process's own); the archive is the process's own file.
    std::optional<LocalUser> sourceUser;
};

// Creates "<resumeInfoFolder>/compress/<uuid>.zip" through the archive
// (whose path is then its GetPath) and packs the entries in array order.
// Elements that are neither text nor objects are skipped (logged); a
// file-system failure abandons the rest of its element only.
eUploadPackResult PackUploadFiles(const WValue& files, const std::wstring& resumeInfoFolder,
                                  CUploadArchive& archive, const UploadPackingHooks& hooks);

// Packs the entries in array order into an archive already created, and
// leaves it open for more (Finish is the caller's): Packed when every entry
// was handled, Stopped (the archive deleted) or Failed (no archive left).
eUploadPackResult PackUploadEntries(const WValue& files, CUploadArchive& archive,
                                    const UploadPackingHooks& hooks);

// The folder the archives of a transfer are made in.
std::wstring UploadArchiveFolder(const std::wstring& resumeInfoFolder);
