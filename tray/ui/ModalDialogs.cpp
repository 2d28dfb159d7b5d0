#include "tray/ui/ModalDialogs.h"

#include <algorithm>

#include <wx/dialog.h>

bool CModalDialogs::EndInnermost()
{
    if (m_open.empty())
        return false;
    // Ending an outer run first would end the innermost toolkit loop in its
    // place: inner runs go first, one at a time.
    wxDialog* innermost = m_open.back();
    if (innermost->IsModal())
        innermost->EndModal(wxID_CANCEL);
    return true;
}

int CModalDialogs::Enter(wxDialog* dialog)
{
    m_open.push_back(dialog);
    return wxID_NONE; // the dialog is shown as asked
}

void CModalDialogs::Exit(wxDialog* dialog)
{
    const auto found = std::find(m_open.rbegin(), m_open.rend(), dialog);
    if (found != m_open.rend())
        m_open.erase(std::next(found).base());
}
