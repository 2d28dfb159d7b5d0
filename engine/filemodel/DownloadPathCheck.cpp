/*
 * Judges names and paths by their text alone, without touching the file system. The two name
 * checks look for NUL in the wide text first and then test the converted UTF-8 bytes; the path
 * check compares a whole path with its download folder.
 */
#include "engine/filemodel/DownloadPathCheck.h"

#include <algorithm>

#include <boost/filesystem/path.hpp>

#include "common/file/FolderHandle.h"
#include "common/util/TextConversion.h"

namespace fs = boost::filesystem;

bool IsSafeDownloadFileName(const std::wstring& name)
{
    if (name.empty()) {
        return true;
    }
    if (name.find(L'\0') != std::wstring::npos) {
        return false;
    }
    const std::string bytes = WideToUtf8(name);
    // A name made only of characters that the conversion drops arrives here empty and is refused,
    // unlike a name that was empty from the start.
    return !bytes.empty() && bytes != "." && bytes != ".." && bytes.find('/') == std::string::npos;
}

bool IsSafeDownloadFolderName(const std::wstring& folder)
{
    if (folder.find(L'\0') != std::wstring::npos) {
        return false;
    }
    const std::string bytes = WideToUtf8(folder);
    if (bytes.empty()) {
        return true;
    }
    if (bytes.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    // For "a/../b" the steps are "a", then "..", which refuses it; "a..b" is one step and passes.
    // The bound matters because compare throws when start lies beyond the size.
    while (start <= bytes.size()) {
        const std::size_t end = std::min(bytes.find('/', start), bytes.size());
        if (bytes.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool IsBelowDownloadFolder(const std::wstring& downloadPath, const std::wstring& path)
{
    if (path.find(L'\0') != std::wstring::npos) {
        return false;
    }
    const std::string baseText = WideToUtf8(downloadPath);
    const std::string fullText = WideToUtf8(path);
    // The common case without the step-by-step walk, which cost as much as
    // the file operation it guards.
    bool below = false;
    std::string name;
    if (ComparePlainPaths(baseText, fullText, below, name))
        return below;
    const fs::path base = fs::path(baseText).lexically_normal();
    const fs::path full = fs::path(fullText).lexically_normal();
    auto baseIt = base.begin();
    auto fullIt = full.begin();
    for (; baseIt != base.end(); ++baseIt, ++fullIt) {
        // A trailing "/" of the base shows as a final "." (or empty) element.
        if (*baseIt == "." || baseIt->empty()) {
            continue;
        }
        // Whole elements are compared, so "/data/dl2/x" is not taken to be below "/data/dl"
        // although the text begins alike.
        if (fullIt == full.end() || *fullIt != *baseIt) {
            return false;
        }
    }
    for (; fullIt != full.end(); ++fullIt) {
        if (!fullIt->empty() && *fullIt != ".") {
            return true;
        }
    }
    return false;
}
