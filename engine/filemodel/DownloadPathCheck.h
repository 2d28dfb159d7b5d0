#pragma once

// Names and paths of downloaded files come from servers, pages and relays:
// each must name an entry inside the download folder it is written to. Every
// place that builds, renames, creates or moves a download path asks here.
// Names are judged in the form the file system will see (UTF-8): what does not
// convert (a lone surrogate) is dropped, so "..\xD800" is "..".

#include <string>

// One entry name: not ".", not "..", no "/" and no NUL. An empty name is
// allowed (the record gets no path).
bool IsSafeDownloadFileName(const std::wstring& name);

// A folder below the download folder: relative, without a ".." step or a NUL.
// An empty folder is allowed.
bool IsSafeDownloadFolderName(const std::wstring& folder);

// The path lies strictly below the download folder, compared component by
// component after removing "." steps and repeated "/".
bool IsBelowDownloadFolder(const std::wstring& downloadPath, const std::wstring& path);
