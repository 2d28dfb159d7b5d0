#include "tray/ui/SystemIcons.h"

#include "tray/ui/IconUtil.h"

#include <wx/artprov.h>
#include <wx/icon.h>
#include <wx/imaglist.h>

std::unique_ptr<wxImageList> CSystemIcons::m_smallIcons;
std::unique_ptr<wxImageList> CSystemIcons::m_normalIcons;
int CSystemIcons::m_folderIndex = 0;
std::map<std::wstring, int> CSystemIcons::m_extHash;
std::map<std::wstring, int> CSystemIcons::m_extHashNomal;

namespace {

std::unique_ptr<wxImageList> NewListWithFolder(int size, int& folderIndex)
{
    auto list = std::make_unique<wxImageList>(size, size, true, 1);
    folderIndex = list->Add(wxArtProvider::GetIcon(wxART_FOLDER, wxART_CMN_DIALOG, wxSize(size, size)));
    return list;
}

} // namespace

wxImageList* CSystemIcons::GetSmallIcons()
{
    if (!m_smallIcons)
        m_smallIcons = NewListWithFolder(16, m_folderIndex);
    return m_smallIcons.get();
}

wxImageList* CSystemIcons::GetNormalIcons()
{
    if (!m_normalIcons)
        m_normalIcons = NewListWithFolder(32, m_folderIndex);
    return m_normalIcons.get();
}

int CSystemIcons::GetIndex(const std::wstring& path, int size)
{
    const std::size_t slash = path.rfind(L'/');
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind(L'.');
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
    std::map<std::wstring, int>& indices = size == 16 ? m_extHash : m_extHashNomal;
    const auto known = indices.find(extension);
    if (known != indices.end())
        return known->second;
    wxImageList* list = size == 16 ? m_smallIcons.get() : m_normalIcons.get();
    wxIcon icon;
    if (list == nullptr || !CTolvIconUtil().GetIcon(path, size, icon))
        return NO_ICON_INDEX;
    const int index = list->Add(icon);
    indices[extension] = index;
    return index;
}

void CSystemIcons::DestroySystemIcons()
{
    m_smallIcons.reset();
    m_normalIcons.reset();
}
