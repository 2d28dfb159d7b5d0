#pragma once

// Small writers for the per-file records that page jobs build for the page;
// the smooth-graph speed rule is the engine's (PageUploadDocuments.h).

#include "common/json/JsonValue.h"
#include "engine/jobreport/PageUploadDocuments.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CFileInfo;

void AddJsonText(WValue& object, const wchar_t* key, const std::wstring& text, WAllocator& allocator);
void AddJsonInt64(WValue& object, const wchar_t* key, std::int64_t value, WAllocator& allocator);
void AddJsonBool(WValue& object, const wchar_t* key, bool value, WAllocator& allocator);
// One member per pair, in the map's order; a name already present gives a
// second member of that name.
void AddJsonPairs(WValue& object, const std::map<std::wstring, std::wstring>& pairs, WAllocator& allocator);

// The records of a transfer's files in batches of at most 1000: the stored
// rows of a batch when the store yields any, else the in-memory list's
// records at the same positions. Empty entries are skipped; a batch that
// yields nothing ends the walk.
using StoredFileBatch = std::function<std::vector<std::shared_ptr<CFileInfo>>(std::int32_t, std::int32_t)>;
class CFileInfoList;
void WalkTransferFiles(std::int32_t storedCount, const StoredFileBatch& stored, const CFileInfoList& list,
                       const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit);

// The file state word, first match: complete, cancel, error, pass; then
// startedWord for a started file (may be empty: none); else wait.
std::wstring FileStateWord(const CFileInfo& file, const wchar_t* startedWord);
