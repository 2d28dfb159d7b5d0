#pragma once

// One file of a transfer. Shared by the transfer's file list, its job and
// every engine thread; every field sits behind its own reader-writer lock
// (see LockedField.h) and getters return copies.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/json/JsonValue.h"
#include "common/util/LockedField.h"

class CFileInfo {
public:
    CFileInfo() = default;
    CFileInfo(const CFileInfo&) = delete;
    CFileInfo& operator=(const CFileInfo&) = delete;
    virtual ~CFileInfo() = default;

    // Restores one stored column (name and text, or 16 raw bytes for an IV
    // column). Throws CStoredValueConversionError when a number or flag text
    // does not convert; unknown columns are ignored.
    virtual void SetValue(const char* name, const char* value);

    // The unique id and the unique file name share one lock: setting the id
    // derives the name ("-" removed, ".tlv0" appended).
    std::string GetUniqueId() const;
    void SetUniqueId(std::string id);
    // Runs f on the id under its lock, for a caller that needs no copy.
    template <typename F> auto ReadUniqueId(F&& f) const
    {
        return m_uniqueIdentity.Read([&](const UniqueIdentity& identity) { return f(identity.id); });
    }
    std::string GetUniqueFileName() const;
    void SetUniqueFileName(std::string name);

    // URL set, post data and yel information: text forms and parsing live
    // with the per-file JSON values.
    void SetURL(const std::wstring& text);
    // SetURL in two steps, for a caller giving many records the same text:
    // the set a text names, and adding a set to the record's. A record with
    // no URLs yet shares the set given instead of copying it; a set is never
    // changed once made, so adding to a shared one makes the record its own.
    using URLSet = std::shared_ptr<const std::set<std::wstring>>;
    static URLSet URLsOfText(const std::wstring& text);
    void AddURLs(const URLSet& urls);
    std::wstring GetURL(int n) const;
    std::wstring GetUrlToString() const;

    void SetPostData(const std::wstring& text);
    void SetPostData(const WValue& value);
    void SetPostData(const std::wstring& name, const std::wstring& value);
    void SetPostData(const std::map<std::wstring, std::wstring>& values);
    std::map<std::wstring, std::wstring> GetPostData() const;
    int GetPostDataSize() const;
    std::string GetPostDataToString() const;
    void ClearPostData();

    void SetYelInfo(const std::wstring& text);
    void SetYelInfo(const WValue& value);
    void SetYelInfo(const std::wstring& name, const std::wstring& value);
    void SetYelInfo(const std::map<std::wstring, std::wstring>& values);
    std::map<std::wstring, std::wstring> GetYelInfo() const;
    int GetYelInfoSize() const;
    std::string GetYelInfoToString() const;
    void ClearYelInfo();

    // The path as the UTF-8 bytes it is opened by, converted under the
    // field's lock instead of from a copy.
    std::string GetFilePathUtf8() const;

    // Sent as "_slice_transfer" with every uploaded slice.
    bool IsSliceTransfer() const { return m_sliceTransfer.Get(); }
    void IsSliceTransfer(bool value) { m_sliceTransfer.Set(value); }

    // Declared in the order of their use: first what the engine reads for
    // every file at each step (job start, packing, the senders), so that
    // those fields share the record's first cache lines.
    LOCKED_FIELD(std::uint64_t, FileSize, 0)
    LOCKED_FLAG(Folder, false)
    LOCKED_FLAG(Compress, false)
    LOCKED_FLAG(Crypt, false)

private:
    struct UniqueIdentity {
        std::string id;
        std::string fileName;
    };
    LockedField<UniqueIdentity> m_uniqueIdentity;
    LockedField<bool> m_sliceTransfer{false};

    LOCKED_FIELD(std::wstring, FilePath, L"")
    LOCKED_FIELD(std::wstring, FileName, L"")
    LOCKED_FIELD(std::string, ControlId, "")
    LOCKED_FIELD(std::string, RowId, "")
    LOCKED_FIELD(std::wstring, Integrity, L"")
    LOCKED_FIELD(std::wstring, RedirectPort, L"")
    LOCKED_FIELD(std::wstring, ViaUrl, L"")

protected:
    // Per-file JSON values, each under its own lock.
    LockedField<URLSet> m_urls;
    LockedField<std::map<std::wstring, std::wstring>> m_postData;
    LockedField<std::map<std::wstring, std::wstring>> m_yelInfo;
};
