#pragma once

// A cache of file-type icons in two image lists, 16 and 32 pixels, one entry
// per file extension: the first file of an extension decides its icon. The
// lists exist from their first request until DestroySystemIcons. GUI thread
// only.

#include <map>
#include <memory>
#include <string>

class wxImageList;

class CSystemIcons {
public:
    // Index returned for a file whose type icon could not be found.
    static constexpr int NO_ICON_INDEX = 7;

    static wxImageList* GetSmallIcons();
    static wxImageList* GetNormalIcons();
    static int GetFolder() { return m_folderIndex; }
    // Index of the file's type icon in the list of that size (16: the small
    // list, anything else: the normal one), which must exist already.
    static int GetIndex(const std::wstring& path, int size);
    static void DestroySystemIcons();

private:
    static std::unique_ptr<wxImageList> m_smallIcons;
    static std::unique_ptr<wxImageList> m_normalIcons;
    static int m_folderIndex;
    static std::map<std::wstring, int> m_extHash;
    static std::map<std::wstring, int> m_extHashNomal;
};
