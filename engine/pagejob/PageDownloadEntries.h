#pragma once

// The entries of a page download's request into the job's file list, in
// both programs: records of the list now (a virtual entry's listing is
// fetched and its files listed), or items of the addition queue that the
// engine's producer expands while it runs (the virtual entries of a
// mass-file download, document-server folders).

#include "engine/filemodel/AdditionFileInfoQueue.h"

#include <functional>
#include <memory>
#include <string>

class CFileInfoList;
class CPropertyDataBase;
class CWebpageDownloadTransferInfo;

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
};

// False when the request holds no "files" array. Built once per job: a
// resumed run keeps its list and queue.
bool ListPageDownloadEntries(const PageDownloadTarget& to);

// The listing behind a virtual entry; empty when it cannot be fetched.
std::wstring FetchDownloadListing(const CPropertyDataBase& settings, const std::wstring& url);
