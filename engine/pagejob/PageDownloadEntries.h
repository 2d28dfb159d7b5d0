#pragma once

// The entries of a page download's request into the job's file list, in
// both programs: records of the list now (a virtual entry's listing is
// fetched and its files listed), or items of the addition queue that the
// engine's producer expands while it runs (the virtual entries of a
// mass-file download, document-server folders).

#include "engine/filemodel/AdditionFileInfoQueue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json/JsonValue.h"

class CFileInfoList;
class CPropertyDataBase;
class CWebpageDownloadTransferInfo;

class CEntryRejections;
class CFileInfo;

struct PageDownloadTarget {
    const CWebpageDownloadTransferInfo& request;
    std::shared_ptr<CPropertyDataBase> settings;
    // The job's list and queue, made here.
    std::shared_ptr<CFileInfoList>& list;
    std::shared_ptr<CAdditionFileInfoQueue>& additions;
    // The list's resume callback: whether a record resumes from its row.
    std::function<bool(std::shared_ptr<CFileInfo>)> loadStored;
    std::function<bool()> stopped;
    std::function<void(const std::wstring&)> logError;
    // The agent's: the list is told the download folder.
    bool listKnowsFolder = false;
    // The agent's: only this many entries are listed now, and listedUpTo
    // (when given) receives the index of the first entry left; the rest
    // goes into later lists with ListPageDownloadEntryRange.
    std::size_t firstEntries = SIZE_MAX;
    std::size_t* listedUpTo = nullptr;
    // The agent's, when it lists in ranges: where the entries left out are
    // counted across all ranges of the request, to be told in one line
    // once its last entry is listed. Without it each listing tells its own.
    CEntryRejections* leftOut = nullptr;
    // The entries to list instead of the request's "files" (a batch of
    // CPageEntryTexts, whose first entry is index 0).
    const WValue* entries = nullptr;
};

// A request's "files" kept as text for a job that lists them in batches as
// it goes: parsed, 100,000 entries in wide characters are about 40 MB for
// the job's whole life, their compact UTF-8 text a fifth of that.
class CPageEntryTexts {
public:
    // Takes the "files" array out of the request's document, which is made
    // again without it (so that its memory goes); empty when the request
    // has no such array.
    static std::unique_ptr<CPageEntryTexts> TakeFrom(CWebpageDownloadTransferInfo& request);

    std::size_t Count() const { return m_starts.size(); }
    // The entries from first on, at most count of them, parsed again into
    // batch as an array; false when there are none there.
    bool Parse(std::size_t first, std::size_t count, WDocument& batch) const;
    // The array as WriteJson writes the request's "files".
    std::wstring ListText() const;

private:
    std::string m_text; // the array in UTF-8
    std::vector<std::size_t> m_starts;
};

// False when the request holds no "files" array. Built once per job: a
// resumed run keeps its list and queue.
bool ListPageDownloadEntries(const PageDownloadTarget& to);
// The entries from first on, at most count of them, into to.list (which,
// like to.additions, is there already); the index of the first entry left.
std::size_t ListPageDownloadEntryRange(const PageDownloadTarget& to, std::size_t first, std::size_t count);
// The number of entries of the request's "files" (0 without the array).
std::size_t PageDownloadEntryCount(const CWebpageDownloadTransferInfo& request);

// The listing behind a virtual entry; empty when it cannot be fetched.
std::wstring FetchDownloadListing(const CPropertyDataBase& settings, const std::wstring& url);
