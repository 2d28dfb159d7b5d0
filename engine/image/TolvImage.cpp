#include "engine/image/TolvImage.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "common/file/TolvaneFile.h"
#include "common/system/FileCheck.h"
#include "common/util/TextConversion.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

struct CTolvImagePixels {
    wxImage image;
};

namespace {

// The library reports failures through its log, which would print on the
// standard error of a process without an application object. Every call
// that may fail keeps it quiet; the caller sees an empty image instead.
using QuietLog = wxLogNull;

wxString ToWx(const std::wstring& text)
{
    return wxString(text.c_str());
}

bool StartsWith(const unsigned char* lead, std::size_t count, const char* prefix, std::size_t size)
{
    return count >= size && std::memcmp(lead, prefix, size) == 0;
}

// The handler types whose own tests MayBeReadable knows; with any other
// handler registered every file goes to the library.
bool OnlyKnownHandlers()
{
    static const bool known = [] {
        static const wxBitmapType KNOWN[] = {
            wxBITMAP_TYPE_BMP, wxBITMAP_TYPE_PNG, wxBITMAP_TYPE_JPEG, wxBITMAP_TYPE_TIFF, wxBITMAP_TYPE_GIF,
            wxBITMAP_TYPE_PNM, wxBITMAP_TYPE_PCX, wxBITMAP_TYPE_IFF,  wxBITMAP_TYPE_ICO,  wxBITMAP_TYPE_CUR,
            wxBITMAP_TYPE_ANI, wxBITMAP_TYPE_TGA, wxBITMAP_TYPE_XPM};
        for (wxList::compatibility_iterator node = wxImage::GetHandlers().GetFirst(); node;
             node = node->GetNext()) {
            const auto* handler = static_cast<const wxImageHandler*>(node->GetData());
            if (std::find(std::begin(KNOWN), std::end(KNOWN), handler->GetType()) == std::end(KNOWN))
                return false;
        }
        return true;
    }();
    return known;
}

// Up to size first bytes of a regular file, read in one open; false when
// the path is not a regular file or cannot be opened.
bool ReadLead(const std::string& path, unsigned char* buffer, std::size_t size, std::size_t& count)
{
    count = 0;
    CTolvaneFile file;
    // Without blocking, so that a FIFO is refused at once rather than
    // waited on.
    if (!file.Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY))
        return false;
    CTolvaneFileCloser closer(file);
    std::uint64_t fileSize = 0;
    if (!file.RegularFileSize(fileSize))
        return false;
    const std::int64_t read = file.ReadAt(0, buffer, size);
    count = read > 0 ? static_cast<std::size_t>(read) : 0;
    return true;
}

} // namespace

CTolvImage::CTolvImage() : m_pixels(std::make_unique<CTolvImagePixels>()) {}
CTolvImage::~CTolvImage() = default;
CTolvImage::CTolvImage(const CTolvImage& other)
    : m_pixels(std::make_unique<CTolvImagePixels>(*other.m_pixels))
{
}
CTolvImage& CTolvImage::operator=(const CTolvImage& other)
{
    if (this != &other)
        *m_pixels = *other.m_pixels;
    return *this;
}
CTolvImage::CTolvImage(CTolvImage&& other) noexcept : m_pixels(std::make_unique<CTolvImagePixels>())
{
    std::swap(m_pixels, other.m_pixels);
}
CTolvImage& CTolvImage::operator=(CTolvImage&& other) noexcept
{
    std::swap(m_pixels, other.m_pixels);
    return *this;
}

bool CTolvImage::IsOk() const
{
    return m_pixels->image.IsOk();
}

int CTolvImage::GetWidth() const
{
    return IsOk() ? m_pixels->image.GetWidth() : 0;
}

int CTolvImage::GetHeight() const
{
    return IsOk() ? m_pixels->image.GetHeight() : 0;
}

void CTolvImage::InitHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        wxInitAllImageHandlers();
        // BMP is one of the handlers a GUI application's start adds; the
        // agent has none, so it is added here.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_BMP))
            wxImage::AddHandler(new wxBMPHandler);
    });
}

CTolvImage CTolvImage::Load(const std::wstring& path)
{
    InitHandlers();
    QuietLog quiet;
    CTolvImage result;
    if (!result.m_pixels->image.LoadFile(ToWx(path), wxBITMAP_TYPE_ANY))
        result.m_pixels->image = wxImage();
    return result;
}

CTolvImage CTolvImage::FromBytes(const unsigned char* data, std::size_t size)
{
    InitHandlers();
    QuietLog quiet;
    CTolvImage result;
    if (data == nullptr || size == 0)
        return result;
    wxMemoryInputStream stream(data, size);
    if (!result.m_pixels->image.LoadFile(stream, wxBITMAP_TYPE_ANY))
        result.m_pixels->image = wxImage();
    return result;
}

bool CTolvImage::CanRead(const std::wstring& path)
{
    InitHandlers();
    QuietLog quiet;
    return wxImage::CanRead(ToWx(path));
}

bool CTolvImage::MayBeReadable(const unsigned char* lead, std::size_t count)
{
    InitHandlers();
    if (!OnlyKnownHandlers() || count < LEAD_SIZE)
        return true;
    // Each handler but TGA and PNM tests a fixed signature at the start.
    static const struct {
        const char* bytes;
        std::size_t size;
    } SIGNATURES[] = {
        {"BM", 2},       {"\x89PNG", 4}, {"\xFF\xD8", 2}, {"II", 2},        {"MM", 2},       {"GIF", 3},
        {"\x0A", 1},     {"FORM", 4},    {"RIFF", 4},     {"/* XPM */", 9}, {"\0\0\1\0", 4}, // ICO
        {"\0\0\2\0", 4},                                                                     // CUR
    };
    for (const auto& signature : SIGNATURES) {
        if (StartsWith(lead, count, signature.bytes, signature.size))
            return true;
    }
    // PNM: "P" and the kind's digit, perhaps after comment lines.
    if (lead[0] == '#' || (lead[0] == 'P' && std::strchr("2356", lead[1]) != nullptr && lead[1] != 0))
        return true;
    // TGA has no signature; its test wants a colour-map type of 0 or 1.
    return lead[1] <= 1;
}

bool CTolvImage::IsImageToUpload(const std::wstring& path)
{
    unsigned char lead[LEAD_SIZE] = {};
    std::size_t count = 0;
    if (!ReadLead(WideToUtf8(path), lead, sizeof(lead), count))
        return false;
    unsigned char signature[12] = {};
    std::copy(lead, lead + std::min(count, sizeof(signature)), signature);
    if (HasImageSignature(signature))
        return true;
    return MayBeReadable(lead, count) && CanRead(path);
}

bool CTolvImage::Save(const std::wstring& path) const
{
    if (!IsOk())
        return false;
    InitHandlers();
    QuietLog quiet;
    const wxString extension = wxFileName(ToWx(path)).GetExt().Lower();
    if (extension.empty() || wxImage::FindHandler(extension, wxBITMAP_TYPE_ANY) == nullptr)
        return false;
    return m_pixels->image.SaveFile(ToWx(path));
}

CTolvImage CTolvImage::Scaled(int width, int height) const
{
    CTolvImage result;
    if (!IsOk() || width <= 0 || height <= 0)
        return result;
    QuietLog quiet;
    if (width == GetWidth() && height == GetHeight()) {
        result.m_pixels->image = m_pixels->image.Copy();
        return result;
    }
    result.m_pixels->image = m_pixels->image.Scale(width, height, wxIMAGE_QUALITY_HIGH);
    return result;
}

CTolvImage CTolvImage::Overlaid(const CTolvImage& picture, int x, int y) const
{
    CTolvImage result;
    if (!IsOk() || !picture.IsOk())
        return result;
    QuietLog quiet;
    wxImage base = m_pixels->image.Copy();
    wxImage top = picture.m_pixels->image.Copy();
    if (!base.HasAlpha())
        base.InitAlpha();
    if (!top.HasAlpha())
        top.InitAlpha();
    base.Paste(top, x, y, wxIMAGE_ALPHA_BLEND_COMPOSE);
    result.m_pixels->image = base;
    return result;
}

std::uint32_t CTolvImage::GetRgb(int x, int y) const
{
    if (!IsOk() || x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight())
        return 0;
    const wxImage& image = m_pixels->image;
    return (static_cast<std::uint32_t>(image.GetRed(x, y)) << 16) |
           (static_cast<std::uint32_t>(image.GetGreen(x, y)) << 8) | image.GetBlue(x, y);
}

int CTolvImage::GetAlpha(int x, int y) const
{
    if (!IsOk() || x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight())
        return 0;
    return m_pixels->image.HasAlpha() ? m_pixels->image.GetAlpha(x, y) : 255;
}
