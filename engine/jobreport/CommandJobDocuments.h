#pragma once

// Pieces of the JSON documents that command uploads and downloads both
// build from their file records: members appended in order, the file state
// words and the closing members of a completed-files list entry.

#include "common/json/JsonValue.h"
#include "engine/job/RunEnd.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CFileInfoList;
class CTransferFileInfo;

// Appends members to one object, in call order.
class ObjectBuilder {
public:
    explicit ObjectBuilder(WAllocator& allocator) : m_allocator(allocator), m_object(rapidjson::kObjectType)
    {
    }

    ObjectBuilder& Text(const wchar_t* name, const std::wstring& value);
    ObjectBuilder& Text(const std::wstring& name, const std::wstring& value);
    ObjectBuilder& Number(const wchar_t* name, std::uint64_t value);
    ObjectBuilder& Flag(const wchar_t* name, bool value);
    WValue Take() { return std::move(m_object); }

private:
    WAllocator& m_allocator;
    WValue m_object;
};

// "complete", else "cancel", else "error", else (withPass) "pass", else
// "wait".
std::wstring CommandFileState(const std::shared_ptr<CTransferFileInfo>& file, bool withPass);

// A failed file's "errorCode", "errorMessage" and "errorTitle", from the
// job's own record of it when the job's list holds one (the stored row may
// lag behind it); the record they came from (record itself for a file that
// did not fail).
std::shared_ptr<CTransferFileInfo> AppendFailedFileTexts(ObjectBuilder& entry,
                                                         const std::shared_ptr<CTransferFileInfo>& record,
                                                         const std::shared_ptr<CFileInfoList>& ownList);

// The texts of the failure a file failed with when its run failed:
// "errorCode", "errorMessage" and "errorTitle".
void AppendRunFailureTexts(ObjectBuilder& entry, const RunFailure& failure);

// The end of a completed-files list entry: the error fields of a failed
// file, then the settings' post data, the file's post data and its custom
// values. A failed file's fields and values come from the job's own record
// of it when the job's list holds one (the stored row may lag behind it).
void AppendCompletedFileValues(ObjectBuilder& entry, const std::shared_ptr<CTransferFileInfo>& record,
                               const std::shared_ptr<CFileInfoList>& ownList,
                               const std::map<std::wstring, std::wstring>& settingsPostData);

class CFileInfo;

// Every file record of a transfer: storedCount stored rows read in pages of
// 1000 through loadStored, else (no stored rows) the list's records; a page
// that the store cannot load is taken from the list, and a page that yields
// nothing ends the walk.
void WalkFileRecords(
    std::int32_t storedCount,
    const std::function<std::vector<std::shared_ptr<CFileInfo>>(std::int32_t, std::int32_t)>& loadStored,
    const std::shared_ptr<CFileInfoList>& fileList,
    const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit);
