#include "engine/image/TolvImage.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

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

} // namespace

CTolvImage::CTolvImage() : m_pixels(std::make_unique<CTolvImagePixels>()) {}
CTolvImage::~CTolvImage() = default;
CTolvImage::CTolvImage(const CTolvImage& other) : m_pixels(std::make_unique<CTolvImagePixels>(*other.m_pixels)) {}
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
