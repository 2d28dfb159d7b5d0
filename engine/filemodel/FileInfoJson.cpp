// Per-file JSON values: how the URL set, post data, yel information, custom
// values, part ETags and the download resume record are accepted, looked up
// and rendered.

#include "engine/filemodel/FileInfoJson.h"

#include <shared_mutex>

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadFileSlice.h"
#include "engine/filemodel/FileInfo.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace {

using StringMap = std::map<std::wstring, std::wstring>;

std::wstring ValueText(const WValue& value)
{
    return JsonValueToWideString(value, std::wstring());
}

void StoreObjectValue(LockedField<StringMap>& field, const WValue& value)
{
    // Tested before Update so that a value with nothing to store does not take the write lock.
    if (!value.IsObject()) {
        return;
    }
    field.Update([&value](StringMap& map) { StoreJsonObjectMembers(value, map); });
}

// Parsing happens before the field is locked. Text that is not valid JSON, or is JSON but no
// object, changes nothing and is not reported.
void StoreObjectText(LockedField<StringMap>& field, const std::wstring& text)
{
    WDocument document;
    if (ParseJsonText(text, document)) {
        StoreObjectValue(field, document);
    }
}

void StorePair(LockedField<StringMap>& field, const std::wstring& name, const std::wstring& value)
{
    field.Update([&](StringMap& map) { map[name] = value; });
}

int MapSize(const LockedField<StringMap>& field)
{
    return field.Read([](const StringMap& map) { return static_cast<int>(map.size()); });
}

// Post data renders as empty text when empty; yel information and custom
// values as "{}".
std::string RenderMap(const LockedField<StringMap>& field, bool emptyAsEmptyText)
{
    // Rendering runs under the read lock, which spares a copy of the map but makes writers wait
    // until the text is done.
    return field.Read([emptyAsEmptyText](const StringMap& map) {
        if (map.empty() && emptyAsEmptyText) {
            return std::string();
        }
        return WideToUtf8(RenderJsonStringMap(map));
    });
}

// The document is passed for its allocator: the element's memory belongs to it, so sliceList must
// be part of the same document.
void AppendSliceElement(const CFileSlice& slice, WDocument& document, WValue& sliceList)
{
    WAllocator& allocator = document.GetAllocator();
    WValue element(rapidjson::kObjectType);
    element.AddMember(L"transferStartOffset", WValue(static_cast<uint64_t>(slice.GetTransferStartOffset())),
                      allocator);
    element.AddMember(L"transferEndOffset", WValue(static_cast<uint64_t>(slice.GetTransferEndOffset())),
                      allocator);
    element.AddMember(L"totalTransferBytes", WValue(static_cast<int64_t>(slice.GetTotalTransferBytes())),
                      allocator);
    element.AddMember(L"downloadCompleted", WValue(slice.IsTransferCompleted()), allocator);
    // PushBack moves the element into the list and leaves it null, so it cannot be used again
    // afterwards.
    sliceList.PushBack(element, allocator);
}

} // namespace

bool ParseJsonText(const std::wstring& text, WDocument& document)
{
    return ParseJson(document, text);
}

// Merges into map: names already there get the new value and other names stay. Callers that want a
// replacement clear the map first.
void StoreJsonObjectMembers(const WValue& value, StringMap& map)
{
    // Needed here too, because callers outside this class of helpers may pass any value and
    // MemberBegin requires an object.
    if (!value.IsObject()) {
        return;
    }
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
        map[ValueText(member->name)] = ValueText(member->value);
    }
}

std::wstring RenderJsonStringMap(const StringMap& map)
{
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    for (const auto& [name, value] : map) {
        document.AddMember(JsonStringValue(name, allocator), JsonStringValue(value, allocator), allocator);
    }
    return WriteJson(document);
}

// Copies the text into the allocator, so the value outlives the string it came from. Passing the
// size keeps a NUL inside the text from cutting it short.
WValue JsonStringValue(const std::wstring& text, WAllocator& allocator)
{
    return WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// ---- URL set ----

CFileInfo::URLSet CFileInfo::URLsOfText(const std::wstring& text)
{
    auto urls = std::make_shared<std::set<std::wstring>>();
    WDocument document;
    // A plain address is not valid JSON and is therefore taken whole as the single URL.
    if (!ParseJsonText(text, document)) {
        urls->insert(text);
        return urls;
    }
    // The set sorts and drops duplicates: ["b","a","b"] gives "a" and "b". Elements with empty
    // text are left out.
    if (document.IsArray()) {
        for (const auto& element : document.GetArray()) {
            std::wstring url = ValueText(element);
            if (!url.empty()) {
                urls->insert(std::move(url));
            }
        }
        return urls;
    }
    // A JSON string lands here, and its content is stored without the quotes.
    std::wstring url = ValueText(document);
    if (!url.empty()) {
        urls->insert(std::move(url));
    }
    return urls;
}

void CFileInfo::SetURL(const std::wstring& text)
{
    AddURLs(URLsOfText(text));
}

void CFileInfo::AddURLs(const URLSet& urls)
{
    if (!urls || urls->empty()) {
        return;
    }
    m_urls.Update([&](URLSet& held) {
        // Sharing the pointer is enough for the first set, so many records given the same text
        // hold one set between them.
        if (!held || held->empty()) {
            held = urls;
            return;
        }
        // Other records may hold the same set, so the union is built in a new one and only this
        // record's pointer changes.
        auto joined = std::make_shared<std::set<std::wstring>>(*held);
        joined->insert(urls->begin(), urls->end());
        held = std::move(joined);
    });
}

std::wstring CFileInfo::GetURL(int n) const
{
    return m_urls.Read([n](const URLSet& urls) {
        if (!urls || urls->empty()) {
            return std::wstring();
        }
        const long long count = static_cast<long long>(urls->size());
        // Wraps n around the set in both directions: with 3 URLs, 4 gives index 1 and -1 gives
        // ((-1 % 3) + 3) % 3 = 2, the last. The index follows the sorted order, not the order of
        // adding, so a URL added later can shift it.
        const long long index = ((static_cast<long long>(n) % count) + count) % count;
        return *std::next(urls->begin(), index);
    });
}

std::wstring CFileInfo::GetUrlToString() const
{
    return m_urls.Read([](const URLSet& urls) {
        if (!urls || urls->empty()) {
            return std::wstring();
        }
        // One URL is returned bare and several as a JSON array, the two forms that URLsOfText
        // tells apart.
        if (urls->size() == 1) {
            return *urls->begin();
        }
        WDocument document(rapidjson::kArrayType);
        WAllocator& allocator = document.GetAllocator();
        for (const auto& url : *urls) {
            document.PushBack(JsonStringValue(url, allocator), allocator);
        }
        return WriteJson(document);
    });
}

// ---- post data ----

void CFileInfo::SetPostData(const std::wstring& text)
{
    StoreObjectText(m_postData, text);
}
void CFileInfo::SetPostData(const WValue& value)
{
    StoreObjectValue(m_postData, value);
}
void CFileInfo::SetPostData(const std::wstring& name, const std::wstring& value)
{
    StorePair(m_postData, name, value);
}
void CFileInfo::SetPostData(const StringMap& values)
{
    // Replaces the whole map, whereas the other SetPostData forms add to it.
    m_postData.Set(values);
}
StringMap CFileInfo::GetPostData() const
{
    return m_postData.Get();
}
int CFileInfo::GetPostDataSize() const
{
    return MapSize(m_postData);
}
std::string CFileInfo::GetPostDataToString() const
{
    // Empty post data gives empty text, so a caller can test the result instead of comparing it
    // with "{}".
    return RenderMap(m_postData, true);
}
void CFileInfo::ClearPostData()
{
    m_postData.Set(StringMap());
}

// ---- yel information ----

void CFileInfo::SetYelInfo(const std::wstring& text)
{
    StoreObjectText(m_yelInfo, text);
}
void CFileInfo::SetYelInfo(const WValue& value)
{
    StoreObjectValue(m_yelInfo, value);
}
void CFileInfo::SetYelInfo(const std::wstring& name, const std::wstring& value)
{
    StorePair(m_yelInfo, name, value);
}
void CFileInfo::SetYelInfo(const StringMap& values)
{
    m_yelInfo.Set(values);
}
StringMap CFileInfo::GetYelInfo() const
{
    return m_yelInfo.Get();
}
int CFileInfo::GetYelInfoSize() const
{
    return MapSize(m_yelInfo);
}
std::string CFileInfo::GetYelInfoToString() const
{
    return RenderMap(m_yelInfo, false);
}
void CFileInfo::ClearYelInfo()
{
    m_yelInfo.Set(StringMap());
}

// ---- custom values ----

void CTransferFileInfo::SetCustomValue(const std::wstring& text)
{
    // Empty text is no answer and must not reach the bare-text case below, which would store it
    // under "customValue".
    if (text.empty()) {
        return;
    }
    WDocument document;
    if (!ParseJsonText(text, document)) {
        // A server may answer with a bare text; it is kept whole.
        StorePair(m_customValues, L"customValue", text);
        return;
    }
    // Members are added to the values already held. JSON that is no object, such as [1], leaves
    // them unchanged.
    StoreObjectValue(m_customValues, document);
}

StringMap CTransferFileInfo::GetCustomValue() const
{
    return m_customValues.Get();
}

std::wstring CTransferFileInfo::GetCustomValue(const std::wstring& name) const
{
    return m_customValues.Read([&name](const StringMap& map) {
        const auto found = map.find(name);
        // An unknown name and a name with an empty value look the same to the caller.
        return found == map.end() ? std::wstring() : found->second;
    });
}

int CTransferFileInfo::GetCustomValueSize() const
{
    return MapSize(m_customValues);
}
std::string CTransferFileInfo::GetCustomValueToString() const
{
    return RenderMap(m_customValues, false);
}
void CTransferFileInfo::ClearCustomValue()
{
    m_customValues.Set(StringMap());
}

// ---- part ETags ----

void CUploadFileInfo::SetETag(std::uint64_t offset, const std::wstring& eTag)
{
    // Part numbers start at 1. With slices of 100 bytes, offset 200 gives 200 / 100 + 1 = 3. A
    // slice size below 1 would make the division meaningless, so part 1 is kept.
    std::int32_t part = 1;
    if (offset != 0) {
        const std::int64_t sliceSize = GetSliceSize();
        if (sliceSize >= 1) {
            part = static_cast<std::int32_t>(offset / static_cast<std::uint64_t>(sliceSize) + 1);
        }
    }
    SetPartETag(part, eTag);
}

void CUploadFileInfo::SetPartETag(std::int32_t part, const std::wstring& eTag)
{
    // A part sent again replaces its earlier tag.
    m_partETags.Update([&](std::map<std::int32_t, std::wstring>& tags) { tags[part] = eTag; });
}

std::wstring CUploadFileInfo::GetPartETags() const
{
    return m_partETags.Read([](const std::map<std::int32_t, std::wstring>& tags) {
        WDocument document(rapidjson::kArrayType);
        WAllocator& allocator = document.GetAllocator();
        for (const auto& [part, eTag] : tags) {
            // A part stored with an empty tag is left out of the list, though its entry stays in
            // the map.
            if (eTag.empty()) {
                continue;
            }
            WValue element(rapidjson::kObjectType);
            element.AddMember(L"index", WValue(part), allocator);
            element.AddMember(L"eTag", JsonStringValue(eTag, allocator), allocator);
            document.PushBack(element, allocator);
        }
        // The map is ordered by part number, so the list is ascending. Without a usable tag the
        // result is empty text rather than "[]".
        return document.Empty() ? std::wstring() : WriteJson(document);
    });
}

// ---- download resume record ----

void CDownloadFileSlice::GetResumeDownloadSliceInfo(WDocument& document, WValue& sliceList) const
{
    AppendSliceElement(*this, document, sliceList);
}

std::wstring CDownloadFileInfo::GetResumeDownloadFileInfo(const std::wstring& transferId) const
{
    // Held until the record is rendered, so the map cannot change under the loop. Field locks are
    // taken inside it, so code holding a field's lock must not wait for this one.
    std::shared_lock<CSharedWordMutex> lock(m_fileSliceMutex);
    // Without slices there is nothing to resume, and empty text tells the caller so.
    if (m_fileSlices.empty()) {
        return std::wstring();
    }
    // Fields and slice counters are read through their own locks: other
    // threads move them while the record is built, and each value only has to
    // be a consistent snapshot of its own moment.
    const std::wstring filePath = GetFilePath();
    const std::wstring fileName = GetFileName();

    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"transferId", JsonStringValue(transferId, allocator), allocator);
    document.AddMember(L"filePath", JsonStringValue(filePath, allocator), allocator);
    document.AddMember(L"fileName", JsonStringValue(fileName, allocator), allocator);
    document.AddMember(L"fileSize", WValue(static_cast<uint64_t>(GetFileSize())), allocator);
    document.AddMember(L"isFolder", WValue(IsFolder()), allocator);

    WValue sliceList(rapidjson::kArrayType);
    // Every slice kind renders the same element (the download slice's own
    // method included), so no cast is needed to pick one.
    for (const auto& entry : m_fileSlices) {
        AppendSliceElement(*entry.second, document, sliceList);
    }
    // AddMember moves the list into the document, so it has to come after the loop that fills it.
    document.AddMember(L"fileSliceList", sliceList, allocator);
    return WriteJson(document);
}
