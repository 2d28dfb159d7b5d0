#pragma once

// The answers of the pickers and of the added local paths, built from the
// chosen paths without any window, and the open-file picker's filter text.

#include <string>
#include <vector>

// The toolkit wildcard for the request's "allowExtension" JSON text: an
// object of description to extensions (one filter each, in member order) or
// a non-empty array of extensions (one filter without description). Empty
// when the text gives no filter.
std::wstring AllowExtensionWildcard(const std::wstring& allowExtension);

// The open-file picker's list of chosen paths, in the dialog's order.
std::wstring OpenFileAnswer(const std::vector<std::wstring>& paths, bool addEmptyFile, bool useSignature,
                            bool websocket);

// The add-local-files answer for a paths text: a JSON array of paths, a JSON
// string, or (not JSON) one bare path. Only existing regular files are listed.
std::wstring AddLocalFilesAnswer(const std::wstring& pathsText, bool useSignature, bool websocket);

// The folder picker's answer: the chosen folder's list, or when nothing was
// chosen (empty path) the empty list of the shape the websocket flag selects.
struct TrayFolderOptions;
std::wstring FolderPickerAnswer(const std::wstring& chosen, const TrayFolderOptions& options);

// {"value":folder,"result":chosen}
std::wstring DownloadPathAnswer(const std::wstring& folder, bool chosen);

// The first chosen file's folder as the open-file picker remembers it: the
// path up to and including its last "/".
std::wstring RememberedOpenFolder(const std::wstring& firstPath);
