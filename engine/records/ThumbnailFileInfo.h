#pragma once

#include <string>
#include <utility>

// One file a page upload sends for an image entry: a made file (the
// watermarked copy or a thumbnail), removed once uploaded, or the source
// file itself, which stays.
class CThumbnailFileInfo {
public:
    CThumbnailFileInfo() = default;
    CThumbnailFileInfo(std::wstring filePath, bool remove) : m_filePath(std::move(filePath)), m_remove(remove)
    {
    }

    void SetFilePath(const std::wstring& filePath) { m_filePath = filePath; }
    const std::wstring& GetFilePath() const { return m_filePath; }
    void IsRemove(bool remove) { m_remove = remove; }
    bool IsRemove() const { return m_remove; }

private:
    std::wstring m_filePath;
    bool m_remove = false;
};
