#pragma once

// What the pickers run on the GUI thread and the pickers run from threads of
// their own share: the starting folder check, the title, the parent window
// and the toolkit dialogs with their settings.

#include <memory>
#include <string>
#include <vector>

class CParentWindow;
class wxDialog;
class wxWindowBase;

// True for an existing folder (links followed); false for an empty path.
bool IsExistingFolder(const std::wstring& path);

// The picker's title from the page's string table (a JSON text, empty for
// the built-in texts).
std::wstring PickerTitle(const std::wstring& resource, const wchar_t* titleId);

// The hidden parent window, focused and shown, as every picker's owner.
CParentWindow* PrepareDialogParent();
// Takes the dialog back from the parent window and hides it again.
void ReleaseDialogParent(CParentWindow* parent, wxWindowBase* dialog);

// The open-file picker's dialog: several files unless one is asked for.
std::unique_ptr<wxDialog> NewOpenFileDialog(CParentWindow* parent, const std::wstring& title,
                                            const std::wstring& start, const std::wstring& wildcard,
                                            bool addOneFile);
// The folder dialog of both folder pickers.
std::unique_ptr<wxDialog> NewFolderDialog(CParentWindow* parent, const std::wstring& title,
                                          const std::wstring& start);
// What a dialog of those two returned: its paths, empty when cancelled.
std::vector<std::wstring> ChosenPaths(wxDialog& dialog, int result);
