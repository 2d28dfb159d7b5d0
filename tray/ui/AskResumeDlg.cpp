#include "tray/ui/AskResumeDlg.h"

#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "tray/ui/AskResumeTexts.h"
#include "tray/ui/IconUtil.h"
#include "tray/ui/StaticLine.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem.hpp>
#include <ctime>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/icon.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace fs = boost::filesystem;

namespace {

void AddGap(wxSizer* sizer, int width, int height, int proportion = 0)
{
    sizer->Add(width, height, proportion, wxEXPAND | wxALL, 5);
}

} // namespace

CAskResumeDlg::CAskResumeDlg(wxWindow* parent, std::shared_ptr<CStringTable> stringTable, bool resumeAllowed,
                             const wxSize& size)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, size,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_stringTable(std::move(stringTable))
{
    BuildLayout();
    const CStringTable& table = *m_stringTable;
    SetTitle(table.GetString(L"ID_ASK_TITLE"));
    m_fileNameText->SetLabel(table.GetString(L"ID_ASK_FILENAME"));
    m_existText->SetLabel(table.GetString(L"ID_ASK_EXIST"));
    m_newSizeText->SetLabel(table.GetString(L"ID_ASK_NEWFILESIZE"));
    m_overwriteButton->SetLabel(table.GetString(L"ID_ASK_BTN_OVERWRITE"));
    m_resumeButton->SetLabel(table.GetString(L"ID_ASK_BTN_RESUME"));
    m_saveAsButton->SetLabel(table.GetString(L"ID_ASK_BTN_SAVEAS"));
    m_skipButton->SetLabel(table.GetString(L"ID_ASK_BTN_JUMP"));
    m_cancelButton->SetLabel(table.GetString(L"ID_ASK_BTN_CANCEL"));
    m_saveAutoButton->SetLabel(table.GetString(L"ID_ASK_BTN_SAVEAUTO"));
    m_autoNameText->SetLabel(table.GetString(L"ID_ASK_TEXT_AUTONAME_TAIL"));
    m_resumeButton->Enable(resumeAllowed);
}

CAskResumeDlg::~CAskResumeDlg() = default;

void CAskResumeDlg::BuildLayout()
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* rows = new wxBoxSizer(wxVERTICAL);
    const auto textRow = [&](int gap, wxStaticText*& text) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        AddGap(row, gap, 0);
        text = new wxStaticText(m_panel, wxID_ANY, wxString());
        row->Add(text, 0, wxLEFT | wxTOP, 5);
        rows->Add(row, 0, wxEXPAND | wxALL, 5);
    };
    const auto button = [&](wxButton*& control, wxWindowID id = wxID_ANY) {
        control = new wxButton(m_panel, id, wxString());
    };

    auto* top = new wxBoxSizer(wxVERTICAL);
    AddGap(top, 0, 10, 1);
    rows->Add(top, 0, wxEXPAND | wxALL, 5);
    textRow(10, m_fileNameText);
    textRow(10, m_existText);

    auto* details = new wxBoxSizer(wxHORIZONTAL);
    AddGap(details, 13, 0);
    m_fileIcon = new wxStaticBitmap(m_panel, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxSize(32, 32));
    details->Add(m_fileIcon, 0, wxALL, 5);
    auto* lines = new wxBoxSizer(wxVERTICAL);
    for (wxStaticText** text : {&m_existSizeText, &m_existDateText}) {
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        *text = new wxStaticText(m_panel, wxID_ANY, wxString());
        line->Add(*text, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
        lines->Add(line, 0, wxEXPAND | wxALL, 5);
    }
    details->Add(lines, 1, wxEXPAND, 5);
    rows->Add(details, 0, wxEXPAND | wxALL, 5);

    auto* newSize = new wxBoxSizer(wxHORIZONTAL);
    newSize->Add(10, 0, 0, wxEXPAND | wxTOP, 5);
    m_newSizeText = new wxStaticText(m_panel, wxID_ANY, wxString());
    newSize->Add(m_newSizeText, 0, wxALL, 5);
    rows->Add(newSize, 0, wxEXPAND | wxALL, 5);

    auto* choices = new wxBoxSizer(wxHORIZONTAL);
    button(m_overwriteButton);
    button(m_resumeButton);
    button(m_saveAsButton);
    AddGap(choices, 7, 0);
    choices->Add(m_overwriteButton, 0, wxALL, 8);
    AddGap(choices, 4, 0);
    choices->Add(m_resumeButton, 0, wxTOP | wxBOTTOM, 8);
    AddGap(choices, 12, 0);
    choices->Add(m_saveAsButton, 0, wxTOP | wxBOTTOM, 8);
    AddGap(choices, 10, 0);
    rows->Add(choices, 0, wxEXPAND | wxALL, 5);

    auto* separator = new wxBoxSizer(wxVERTICAL);
    AddGap(separator, 0, 4, 1);
    auto* lineRow = new wxBoxSizer(wxHORIZONTAL);
    AddGap(lineRow, 10, 0);
    m_line =
        new CTolvStaticLine(m_panel, wxID_ANY, wxDefaultPosition, wxSize(-1, 2), wxHORIZONTAL, wxBORDER_NONE);
    m_line->SetColor(wxColour(176, 176, 176));
    lineRow->Add(m_line, 1, 0, 0);
    AddGap(lineRow, 10, 0);
    separator->Add(lineRow, 0, wxEXPAND, 0);
    AddGap(separator, 0, 7);
    rows->Add(separator, 0, wxEXPAND | wxALL, 5);

    // A row of one control after a gap of 10 pixels.
    const auto controlRow = [&](wxWindow* control, int proportion) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        AddGap(row, 10, 0);
        row->Add(control, proportion, wxALL, 5);
        rows->Add(row, 0, wxEXPAND | wxALL, 5);
    };
    button(m_saveAutoButton);
    controlRow(m_saveAutoButton, 0);
    m_autoNameText = new wxStaticText(m_panel, wxID_ANY, wxString());
    controlRow(m_autoNameText, 0);
    auto* spacer = new wxBoxSizer(wxVERTICAL);
    AddGap(spacer, 0, 7);
    rows->Add(spacer, 0, wxEXPAND | wxALL, 5);
    m_allCheckBox = new wxCheckBox(m_panel, wxID_ANY, wxString());
    controlRow(m_allCheckBox, 1);

    auto* ending = new wxBoxSizer(wxHORIZONTAL);
    button(m_skipButton);
    button(m_cancelButton, wxID_CANCEL); // Escape answers as Cancel does
    AddGap(ending, 0, 0, 1);
    ending->Add(m_skipButton, 0, 0, 0);
    AddGap(ending, 12, 0);
    ending->Add(m_cancelButton, 0, 0, 0);
    AddGap(ending, 15, 0);
    rows->Add(ending, 1, wxEXPAND | wxALL, 5);

    m_panel->SetSizer(rows);
    m_panel->Fit();
    m_panel->Layout();
    outer->Add(m_panel, 1, wxEXPAND, 0);
    SetSizer(outer);
    FitInside();
    const wxSize client = GetClientSize();
    SetClientSize(client.GetWidth(), GetBestHeight(client.GetWidth()) + 25);
    Layout();
    Refresh();
    Centre(wxBOTH);

    m_overwriteButton->Bind(wxEVT_BUTTON, &CAskResumeDlg::OnOverWrite, this);
    m_resumeButton->Bind(wxEVT_BUTTON, &CAskResumeDlg::OnResume, this);
    m_saveAsButton->Bind(wxEVT_BUTTON, &CAskResumeDlg::OnSaveAs, this);
    m_saveAutoButton->Bind(wxEVT_BUTTON, &CAskResumeDlg::OnSaveAuto, this);
    m_skipButton->Bind(wxEVT_BUTTON, &CAskResumeDlg::OnSkip, this);
    m_cancelButton->Bind(wxEVT_BUTTON, &CAskResumeDlg::OnCancel, this);
    Bind(wxEVT_CLOSE_WINDOW, &CAskResumeDlg::OnClose, this);
}

int CAskResumeDlg::RoomBeside(const wxStaticText* text) const
{
    return GetSize().GetWidth() - 2 * text->GetPosition().x - text->GetSize().GetWidth();
}

void CAskResumeDlg::SetFilename(const std::wstring& path, std::int64_t newSize, const std::wstring& autoPath,
                                int count, std::optional<std::uint64_t> receivedBytes)
{
    const CStringTable& table = *m_stringTable;
    // An unfinished download is told from a finished file by every text
    // that names it.
    const bool unfinished = receivedBytes.has_value();
    const wchar_t* const sentenceId = unfinished ? L"ID_ASK_UNFINISHED_FILENAME" : L"ID_ASK_FILENAME";
    if (unfinished) {
        SetTitle(table.GetString(L"ID_ASK_UNFINISHED_TITLE"));
        m_existText->SetLabel(table.GetString(L"ID_ASK_UNFINISHED"));
        m_fileNameText->SetLabel(table.GetString(sentenceId));
    }
    const fs::path file(WideToUtf8(path));
    m_filename = path;
    m_folder = Utf8ToWide(file.parent_path().string()) + L"/";
    boost::system::error_code error;
    const bool exists = fs::exists(file, error) && !error;

    const std::wstring name = Utf8ToWide(file.filename().string());
    std::wstring extension = Utf8ToWide(file.extension().string());
    if (!extension.empty())
        extension.erase(0, 1);
    const int nameWidth = m_fileNameText->GetTextExtent(name).GetWidth();
    const std::wstring shownName =
        RoomBeside(m_fileNameText) < nameWidth
            ? ShortenedFileName(name, extension.size(), RoomBeside(m_fileNameText), nameWidth)
            : name;
    m_fileNameText->SetLabel(ReplaceEveryPlaceholder(table.GetString(sentenceId), shownName));

    const std::uint64_t newBytes = newSize < 0 ? 0 : static_cast<std::uint64_t>(newSize);
    if (unfinished) {
        m_existSizeText->SetLabel(
            ReplaceEveryPlaceholder(table.GetString(L"ID_ASK_RECEIVED"), AskSizeText(*receivedBytes, table)));
    } else {
        std::uint64_t existingBytes = newBytes;
        if (exists) {
            const std::uintmax_t size = fs::file_size(file, error);
            existingBytes = error ? 0 : size;
        }
        m_existSizeText->SetLabel(AskSizeText(existingBytes, table));
    }
    m_newSizeText->SetLabel(
        ReplaceEveryPlaceholder(table.GetString(L"ID_ASK_NEWFILESIZE"), AskSizeText(newBytes, table)));

    wxIcon icon;
    if (CTolvIconUtil().GetIcon(path, 32, icon) && icon.IsOk())
        m_fileIcon->SetIcon(icon);

    std::time_t when = std::time(nullptr);
    if (exists) {
        const std::time_t modified = fs::last_write_time(file, error);
        if (!error)
            when = modified;
    }
    std::tm local{};
    localtime_r(&when, &local);
    AskDateFields date;
    date.year = local.tm_year + 1900;
    date.month = local.tm_mon + 1;
    date.day = local.tm_mday;
    date.weekday = local.tm_wday;
    date.hour = local.tm_hour;
    date.minute = local.tm_min;
    date.second = local.tm_sec;
    m_existDateText->SetLabel(AskDateLine(date, table));

    m_autoFilePath = autoPath;
    const std::size_t slash = autoPath.rfind(L'/');
    m_autoFileName = slash == std::wstring::npos ? autoPath : autoPath.substr(slash + 1);
    const int autoWidth = m_autoNameText->GetTextExtent(m_autoFileName).GetWidth();
    const std::wstring shownAuto =
        RoomBeside(m_autoNameText) < autoWidth
            ? ShortenedAutoName(m_autoFileName, Utf8ToWide(file.stem().string()).size(),
                                RoomBeside(m_autoNameText), autoWidth)
            : m_autoFileName;
    m_autoNameText->SetLabel(
        ReplaceEveryPlaceholder(table.GetString(L"ID_ASK_TEXT_AUTONAME_TAIL"), shownAuto));

    if (count < 1) {
        m_allCheckBox->SetLabel(table.GetString(L"ID_ASK_ALLCHECK"));
    } else {
        std::wstring label = table.GetString(L"ID_ASK_ALLCHECK_NEW");
        const std::size_t at = label.find(L"%d");
        if (at != std::wstring::npos)
            label.replace(at, 2, std::to_wstring(count));
        m_allCheckBox->SetLabel(label);
    }
}

std::wstring CAskResumeDlg::FileNameText() const
{
    return m_fileNameText->GetLabel().ToStdWstring();
}

std::wstring CAskResumeDlg::ExistingSizeText() const
{
    return m_existSizeText->GetLabel().ToStdWstring();
}

std::wstring CAskResumeDlg::NewSizeText() const
{
    return m_newSizeText->GetLabel().ToStdWstring();
}

void CAskResumeDlg::Answer(int code, bool check)
{
    m_check = check;
    EndModal(code);
}

void CAskResumeDlg::OnOverWrite(wxCommandEvent&)
{
    Answer(ASK_RESUME_OVERWRITE, m_allCheckBox->GetValue());
}

void CAskResumeDlg::OnResume(wxCommandEvent&)
{
    Answer(ASK_RESUME_RESUME, m_allCheckBox->GetValue());
}

void CAskResumeDlg::OnSaveAs(wxCommandEvent&)
{
    m_check = false;
    const fs::path file(WideToUtf8(m_filename));
    const std::wstring name = Utf8ToWide(file.filename().string());
    const std::size_t dot = name.rfind(L'.');
    std::wstring wildcard = L"All files (*.*)|*.*";
    if (dot != std::wstring::npos) {
        const std::wstring extension = name.substr(dot);
        wildcard = boost::algorithm::to_upper_copy(extension.substr(1)) + L" files (*" + extension + L")|*" +
                   boost::algorithm::to_lower_copy(extension) + L"|" + wildcard;
    }
    wxFileDialog chooser(this, wxT("Save As .."), m_folder, name, wildcard, wxFD_SAVE);
    chooser.Centre(wxBOTH);
    if (chooser.ShowModal() != wxID_OK)
        return; // the question stays open for another choice
    m_filename = chooser.GetPath().ToStdWstring();
    EndModal(ASK_RESUME_SAVE_AS);
}

void CAskResumeDlg::OnSaveAuto(wxCommandEvent&)
{
    if (!m_autoFilePath.empty())
        m_filename = m_autoFilePath;
    Answer(ASK_RESUME_SAVE_AUTO, m_allCheckBox->GetValue());
}

void CAskResumeDlg::OnSkip(wxCommandEvent&)
{
    Answer(ASK_RESUME_SKIP, m_allCheckBox->GetValue());
}

void CAskResumeDlg::OnCancel(wxCommandEvent&)
{
    Answer(ASK_RESUME_CANCEL, true);
}

void CAskResumeDlg::OnClose(wxCloseEvent&)
{
    Answer(ASK_RESUME_CANCEL, true);
}
