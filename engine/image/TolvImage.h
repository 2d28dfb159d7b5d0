#pragma once

// A picture in memory for the thumbnails and watermarks of page uploads.
// The image library stays inside the .cpp files of this folder: callers see
// only this value type. Copies share their pixels until one of them changes.
// Nothing here shows a window or needs a display.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct CTolvImagePixels;

class CTolvImage {
public:
    CTolvImage();
    ~CTolvImage();
    CTolvImage(const CTolvImage& other);
    CTolvImage& operator=(const CTolvImage& other);
    CTolvImage(CTolvImage&& other) noexcept;
    CTolvImage& operator=(CTolvImage&& other) noexcept;

    // An empty image is not valid; every failure below leaves one.
    bool IsOk() const;
    int GetWidth() const;
    int GetHeight() const;

    // The file's picture, its format found from its content.
    static CTolvImage Load(const std::wstring& path);
    // A picture from bytes in memory, its format found from the content.
    static CTolvImage FromBytes(const unsigned char* data, std::size_t size);
    // Whether the image library knows how to read the file.
    static bool CanRead(const std::wstring& path);
    // Whether a file to upload is an image: a regular file whose first
    // bytes carry a known image signature (IsImageFile), or that the image
    // library can read. The first bytes are read once, and the library is
    // asked only when they leave it possible that one of its formats fits.
    static bool IsImageToUpload(const std::wstring& path);
    // How many first bytes MayBeReadable needs to rule a file out.
    static constexpr std::size_t LEAD_SIZE = 18;
    // False only when no format the image library reads can start with the
    // count bytes at lead (fewer than LEAD_SIZE: the whole file).
    static bool MayBeReadable(const unsigned char* lead, std::size_t count);

    // Saves in the format that the path's extension names; false when the
    // image is empty, the extension is unknown or the file cannot be written.
    bool Save(const std::wstring& path) const;

    // A copy scaled to width by height with high-quality resampling; an
    // empty image when either is zero or less.
    CTolvImage Scaled(int width, int height) const;
    // A copy with the picture laid over it at (x, y) by alpha compositing
    // ("over"); both get an alpha channel first. What falls outside is cut.
    CTolvImage Overlaid(const CTolvImage& picture, int x, int y) const;

    // The colour of one pixel as 0xRRGGBB and its alpha (255 when the image
    // has no alpha channel).
    std::uint32_t GetRgb(int x, int y) const;
    int GetAlpha(int x, int y) const;

    // Once per process, before the first image is read or written: the
    // agent and the tray call it at start.
    static void InitHandlers();

private:
    std::unique_ptr<CTolvImagePixels> m_pixels;
};
