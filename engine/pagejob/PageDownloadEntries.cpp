#include "engine/pagejob/PageDownloadEntries.h"

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/text/EntryRejections.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/DownloadPathCheck.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/RefusedFiles.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/jobreport/JobCallbackProtocol.h"
#include "engine/records/RequestJson.h"
#include "engine/records/WebpageDownloadTransferInfo.h"

namespace {

eTransferMode ModeOf(const CWebpageDownloadTransferInfo& request)
{
    return request.GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
}

template <typename Item> void SetServerFields(Item& item, const WValue& entry)
{
    item.SetServerHost(RequestText(entry, L"serverHost"));
    item.SetServerId(RequestText(entry, L"serverID"));
    item.SetServerGroupId(RequestText(entry, L"serverGroupID"));
    item.SetServerLatitude(RequestText(entry, L"serverLatitude"));
    item.SetServerLongitude(RequestText(entry, L"serverLongitude"));
}

// A record of the list; a document-server file keeps its row id as its
// unique id, is never a folder nor compressed, and is never asked for its
// size. Names that would leave the folder are refused by the list, and
// listed as a refused file.
void InsertEntry(const PageDownloadTarget& to, const WValue& entry, bool ecmFile, CEntryRejections& leftOut)
{
    const CWebpageDownloadTransferInfo& request = to.request;
    const std::wstring url = RequestText(entry, L"downloadUrl");
    std::uint64_t size = 0;
    bool tempFileSize = RequestFlag(entry, L"isTempFileSize", false);
    if (HasJsonMember(entry, L"fileSize")) {
        size = JsonValueToUIntmax_t(JsonMember(entry, L"fileSize"), 0);
    } else if (!ecmFile) {
        // A size the server does not tell (it answers an error, or no
        // length) is found by the download itself, which meets the error
        // then: a file of size 0 would end complete with nothing fetched.
        const std::optional<std::uint64_t> announced = ProbeFileSize(to.settings, url);
        size = announced.value_or(0);
        tempFileSize = tempFileSize || !announced;
    }
    const std::wstring name = RequestText(entry, L"printFileName");
    const std::wstring subFolder = RequestText(entry, L"subFolder");
    const bool listed = to.list->InsertDownloadFileInfo(
        ModeOf(request), url, request.GetViaUrl(), name, size,
        ecmFile ? RequestUtf8(entry, L"rowID") : std::string(), tempFileSize, request.GetDownloadPath(),
        subFolder, !ecmFile && RequestFlag(entry, L"isFolder", false), JsonMember(entry, L"postData"),
        JsonMember(entry, L"yelInfo"), RequestUtf8(entry, L"rowID"), RequestUtf8(entry, L"boxId"),
        !ecmFile && RequestFlag(entry, L"compress", false), request.IsSliceTransfer(),
        to.settings->GetCryptKey(), to.settings->GetCryptIV(), request.IsExecute(),
        RequestText(entry, L"serverHost"), RequestText(entry, L"serverID"),
        RequestText(entry, L"serverGroupID"), RequestText(entry, L"serverLatitude"),
        RequestText(entry, L"serverLongitude"), false);
    if (listed)
        return;
    if (!IsSafeDownloadFileName(name))
        leftOut.Add(L"\"" + LogExcerpt(name) +
                    L"\": not a name for a file in the download folder, not downloaded");
    else if (!IsSafeDownloadFolderName(subFolder))
        leftOut.Add(L"\"" + LogExcerpt(subFolder) + L"\": not a folder in the download folder, \"" +
                    LogExcerpt(name) + L"\" not downloaded");
    else
        return;
    // Refused: the page is told which file, the others still go.
    ListRefusedDownloadEntry(*to.list, url, name, UnsafeNameRefusal(), RequestUtf8(entry, L"rowID"),
                             RequestUtf8(entry, L"boxId"));
}

void InsertListing(const PageDownloadTarget& to, const WValue& entry, CEntryRejections& leftOut)
{
    WDocument document;
    const std::wstring listing = FetchDownloadListing(*to.settings, RequestText(entry, L"downloadUrl"));
    if (listing.empty() || !ParseJson(document, listing)) {
        to.logError(L"a file listing that could not be read, nothing listed");
        return;
    }
    if (document.IsArray()) {
        for (const WValue& listed : document.GetArray())
            if (listed.IsObject())
                InsertEntry(to, listed, false, leftOut);
    } else if (document.IsObject()) {
        InsertEntry(to, document, false, leftOut);
    } else {
        to.logError(L"a file listing that is not a list, nothing listed");
    }
}

void QueueVirtualEntry(const PageDownloadTarget& to, const WValue& entry)
{
    const CWebpageDownloadTransferInfo& request = to.request;
    const std::uint64_t size = JsonValueToUIntmax_t(JsonMember(entry, L"fileSize"), 0);
    auto item = std::make_shared<CAdditionDownloadFileInfo>(
        RequestText(entry, L"downloadUrl"), request.GetDownloadPath(), RequestText(entry, L"printFileName"),
        size, ModeOf(request), request.IsSliceTransfer(), RequestUtf8(entry, L"rowID"),
        RequestUtf8(entry, L"boxId"));
    item->IsFolder(RequestFlag(entry, L"isFolder", false));
    item->IsVirtual(true);
    item->SetPostData(JsonMember(entry, L"postData"));
    item->SetYelInfo(JsonMember(entry, L"yelInfo"));
    item->SetEncryptKey(to.settings->GetCryptKey());
    item->SetEncryptIV(to.settings->GetCryptIV());
    SetServerFields(*item, entry);
    to.additions->Push(item);
    if (request.GetTotalFileSize() == 0)
        to.list->IncTotalFileSize(size);
}

// A document-server folder, walked by the engine's producer.
void QueueEcmFolder(const PageDownloadTarget& to, const WValue& entry)
{
    const CWebpageDownloadTransferInfo& request = to.request;
    auto item = std::make_shared<CAdditionKeldaECMDownloadFileInfo>(
        RequestText(entry, L"userlvUrl"), RequestText(entry, L"pageUrl"), RequestText(entry, L"user"),
        request.GetDownloadPath(), RequestText(entry, L"printFileName"),
        JsonValueToUIntmax_t(JsonMember(entry, L"fileSize"), 0), RequestFlag(entry, L"isOrigin", false),
        ModeOf(request), request.IsSliceTransfer(), RequestUtf8(entry, L"rowID"),
        RequestUtf8(entry, L"boxId"));
    item->IsFolder(true);
    item->SetBasePath(RequestText(entry, L"basePath"));
    item->SetRootFolderName(RequestText(entry, L"subFolder"));
    item->SetPostData(JsonMember(entry, L"postData"));
    item->SetYelInfo(JsonMember(entry, L"yelInfo"));
    item->SetEncryptKey(to.settings->GetCryptKey());
    item->SetEncryptIV(to.settings->GetCryptIV());
    item->IsExecute(request.IsExecute());
    item->IsTempSize(RequestFlag(entry, L"isTempFileSize", false));
    SetServerFields(*item, entry);
    to.additions->Push(item);
}

} // namespace

std::wstring FetchDownloadListing(const CPropertyDataBase& settings, const std::wstring& url)
{
    std::unique_ptr<CTolvCURL> curl = NewJobReportClient(settings, url, false);
    CResponseData response("UTF-8", false);
    curl->SetResponseHeaderPtr(&response);
    curl->SetDownloadDataPtr(&response, WriteResponseData);
    if (curl->Perform() != CURLE_OK || !response.IsResponseOK())
        return std::wstring();
    return response.GetResponseData();
}

bool ListPageDownloadEntries(const PageDownloadTarget& to)
{
    const CWebpageDownloadTransferInfo& request = to.request;
    if (to.list && to.additions)
        return true;
    if (!to.additions)
        to.additions = std::make_shared<CAdditionFileInfoQueue>();
    if (!to.list) {
        to.list = std::make_shared<CFileInfoList>();
        to.list->UseDb(request.UseDb());
        to.list->SetLoadFromFileCallback(to.loadStored);
    }
    to.list->SetTotalFileSize(request.GetTotalFileSize());
    if (to.listKnowsFolder)
        to.list->SetDownloadPath(request.GetDownloadPath());
    const WValue* files = request.GetFiles();
    if (!files || !files->IsArray()) {
        to.logError(L"the request's \"files\" is not a list");
        return false;
    }
    const std::size_t next = ListPageDownloadEntryRange(to, 0, to.firstEntries);
    if (to.listedUpTo)
        *to.listedUpTo = next;
    return true;
}

std::size_t ListPageDownloadEntryRange(const PageDownloadTarget& to, std::size_t first, std::size_t count)
{
    const CWebpageDownloadTransferInfo& request = to.request;
    const WValue* files = to.entries ? to.entries : request.GetFiles();
    if (!files || !files->IsArray())
        return first;
    // The entries left out are told in one line, however many there are:
    // the request's, or the range's when it has no count of its own.
    CEntryRejections rangeLeftOut(L"file entries left out", to.logError);
    CEntryRejections& leftOut = to.leftOut != nullptr ? *to.leftOut : rangeLeftOut;
    const std::size_t end = files->Size();
    std::size_t index = first;
    for (; index < end && index - first < count; ++index) {
        if (to.stopped())
            break;
        const WValue& entry = (*files)[static_cast<rapidjson::SizeType>(index)];
        if (!entry.IsObject()) {
            leftOut.Add(L"a file entry that is not an object, left out");
            continue;
        }
        const bool isVirtual = RequestFlag(entry, L"isVirtual", false);
        if (isVirtual && request.IsMassFileTransfer())
            QueueVirtualEntry(to, entry);
        else if (isVirtual)
            InsertListing(to, entry, leftOut);
        else if (request.IsKeldaECM() && RequestFlag(entry, L"isFolder", false))
            QueueEcmFolder(to, entry);
        else
            InsertEntry(to, entry, request.IsKeldaECM(), leftOut);
    }
    return index;
}

std::size_t PageDownloadEntryCount(const CWebpageDownloadTransferInfo& request)
{
    const WValue* files = request.GetFiles();
    return files && files->IsArray() ? files->Size() : 0;
}

std::unique_ptr<CPageEntryTexts> CPageEntryTexts::TakeFrom(CWebpageDownloadTransferInfo& request)
{
    WDocument& params = request.GetJsonRequestParams();
    const WValue* files = request.GetFiles();
    if (!files || !files->IsArray())
        return nullptr;
    auto texts = std::make_unique<CPageEntryTexts>();
    texts->m_starts.reserve(files->Size());
    texts->m_text.push_back('[');
    for (const WValue& entry : files->GetArray()) {
        if (!texts->m_starts.empty())
            texts->m_text.push_back(',');
        texts->m_starts.push_back(texts->m_text.size());
        AppendJsonUtf8(entry, texts->m_text);
    }
    texts->m_text.push_back(']');
    texts->m_text.shrink_to_fit();
    // The document's pool gives nothing back member by member: the rest is
    // copied into a document of its own, and the old one goes whole.
    WDocument rest;
    rest.SetObject();
    WAllocator& allocator = rest.GetAllocator();
    for (const auto& member : params.GetObject())
        if (member.name != L"files")
            rest.AddMember(WValue(member.name, allocator), WValue(member.value, allocator), allocator);
    params.Swap(rest);
    return texts;
}

bool CPageEntryTexts::Parse(std::size_t first, std::size_t count, WDocument& batch) const
{
    if (first >= m_starts.size() || count == 0)
        return false;
    const std::size_t last = std::min(m_starts.size(), first + count) - 1;
    // Each entry ends before the comma of the next, the last before the "]".
    const std::size_t end = last + 1 < m_starts.size() ? m_starts[last + 1] - 1 : m_text.size() - 1;
    std::string text = "[";
    text.append(m_text, m_starts[first], end - m_starts[first]);
    text.push_back(']');
    return ParseJson(batch, std::string_view(text)) && batch.IsArray();
}

std::wstring CPageEntryTexts::ListText() const
{
    return Utf8ToWide(m_text);
}
