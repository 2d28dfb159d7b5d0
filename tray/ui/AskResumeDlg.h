#pragma once

// The question shown when a download would write over an existing file:
// names the file, shows its size and date, the new size and the automatic
// name, and answers Overwrite, Resume, Save as, Autosave, Skip or Cancel with
// an apply-to-all check box. The dialog only asks; its caller sends the
// answer on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <wx/dialog.h>

class CStringTable;
class CTolvStaticLine;
class wxButton;
class wxCheckBox;
class wxPanel;
class wxStaticBitmap;
class wxStaticText;
class wxWindow;

class CAskResumeDlg : public wxDialog {
public:
    CAskResumeDlg(wxWindow* parent, std::shared_ptr<CStringTable> stringTable, bool resumeAllowed,
                  const wxSize& size);
    ~CAskResumeDlg() override;

    // Fills the dialog for one conflict; count > 0 names the conflicts to come.
    // receivedBytes: the question is about an unfinished download at path
    // (not a finished file), which has received that many bytes.
    void SetFilename(const std::wstring& path, std::int64_t newSize, const std::wstring& autoPath, int count,
                     std::optional<std::uint64_t> receivedBytes = std::nullopt);

    bool GetCheck() const { return m_check; }
    void SetCheck(bool check) { m_check = check; }
    std::wstring GetFilename() const { return m_filename; }
    // The texts as shown: the sentence naming what is in the way, its size
    // line, and the new file's size sentence.
    std::wstring FileNameText() const;
    std::wstring ExistingSizeText() const;
    std::wstring NewSizeText() const;

private:
    void BuildLayout();
    void OnOverWrite(wxCommandEvent& event);
    void OnResume(wxCommandEvent& event);
    void OnSaveAs(wxCommandEvent& event);
    void OnSaveAuto(wxCommandEvent& event);
    void OnSkip(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void Answer(int code, bool check);
    // Room left for a name in the sentence of the text control.
    int RoomBeside(const wxStaticText* text) const;

    wxPanel* m_panel = nullptr;
    wxStaticText* m_fileNameText = nullptr;
    wxStaticText* m_existText = nullptr;
    wxStaticBitmap* m_fileIcon = nullptr;
    wxStaticText* m_existSizeText = nullptr;
    wxStaticText* m_existDateText = nullptr;
    wxStaticText* m_newSizeText = nullptr;
    wxButton* m_overwriteButton = nullptr;
    wxButton* m_resumeButton = nullptr;
    wxButton* m_saveAsButton = nullptr;
    CTolvStaticLine* m_line = nullptr;
    wxButton* m_saveAutoButton = nullptr;
    wxStaticText* m_autoNameText = nullptr;
    wxCheckBox* m_allCheckBox = nullptr;
    wxButton* m_skipButton = nullptr;
    wxButton* m_cancelButton = nullptr;

    bool m_check = false;
    std::wstring m_filename;
    std::wstring m_folder;
    std::shared_ptr<CStringTable> m_stringTable;
    std::wstring m_autoFileName;
    std::wstring m_autoFilePath;
};
