#pragma once

// Finds the icon the desktop shows for a type of file: GIO names the icons of
// an empty probe file of the same name, and the first name the current GTK
// icon theme has at the wanted size is loaded. GUI thread only.

#include <string>
#include <vector>

class wxIcon;

class CTolvIconUtil {
public:
    // Only the file-name part of path counts. True when icon holds the type's
    // icon; otherwise icon is left as it was. Sets the outcome text.
    bool GetIcon(const std::wstring& path, int size, wxIcon& icon);
    // "Success" or what failed in the last GetIcon.
    std::wstring GetErrorMsg() const { return m_errorMsg; }

    // A new file called name, holding one blank, in a new private folder of
    // the system's temporary folder; empty when none could be made. Never
    // opens a file that existed before.
    static std::wstring GetTmpFilePath(const std::wstring& name);
    // Appends the runs of characters that are no delimiter to tokens.
    static void Tokenize(const std::string& text, std::vector<std::string>& tokens,
                         const std::string& delimiters);

private:
    std::wstring m_errorMsg;
};
