#include "tray/ui/IconUtil.h"

#include <boost/filesystem/operations.hpp>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/image.h>

namespace {

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

struct GFreeRelease {
    void operator()(gchar* text) const { g_free(text); }
};

// Where GetTmpFilePath made its folder and file; both go when it does.
class ProbeFile {
public:
    explicit ProbeFile(const std::wstring& name)
    {
        const std::string pattern =
            (boost::filesystem::temp_directory_path(m_error) / "tolvtray-icon-XXXXXX").string();
        if (m_error)
            return;
        std::vector<char> folder(pattern.begin(), pattern.end());
        folder.push_back('\0');
        if (::mkdtemp(folder.data()) == nullptr) // made with mode 0700
            return;
        m_folder = folder.data();
        const std::string path = m_folder + "/" + std::string(wxString(name).mb_str(wxConvLibc));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        // GIO takes every empty file for a new text file; with one byte the
        // type comes from the name.
        const bool written = ::write(fd, " ", 1) == 1;
        ::close(fd);
        if (!written) {
            ::unlink(path.c_str());
            return;
        }
        m_file = path;
    }
    ~ProbeFile() { Remove(); }
    ProbeFile(const ProbeFile&) = delete;
    ProbeFile& operator=(const ProbeFile&) = delete;

    const std::string& path() const { return m_file; }
    // Leaves the file and its folder to the caller.
    void Release()
    {
        m_file.clear();
        m_folder.clear();
    }
    void Remove()
    {
        if (!m_file.empty())
            ::unlink(m_file.c_str());
        if (!m_folder.empty())
            ::rmdir(m_folder.c_str());
        Release();
    }

private:
    boost::system::error_code m_error;
    std::string m_folder;
    std::string m_file;
};

wxBitmap BitmapOfPixbuf(GdkPixbuf* pixbuf)
{
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    wxImage image(width, height, false);
    if (alpha)
        image.InitAlpha();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* pixel = pixels + y * stride + x * channels;
            image.SetRGB(x, y, pixel[0], pixel[1], pixel[2]);
            if (alpha)
                image.SetAlpha(x, y, pixel[3]);
        }
    }
    return wxBitmap(image);
}

} // namespace

std::wstring CTolvIconUtil::GetTmpFilePath(const std::wstring& name)
{
    ProbeFile probe(name);
    const std::wstring path = wxString(probe.path().c_str(), wxConvLibc).ToStdWstring();
    if (!probe.path().empty())
        probe.Release();
    return path;
}

void CTolvIconUtil::Tokenize(const std::string& text, std::vector<std::string>& tokens,
                             const std::string& delimiters)
{
    std::string::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const std::string::size_type end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
}

bool CTolvIconUtil::GetIcon(const std::wstring& path, int size, wxIcon& icon)
{
    const std::size_t slash = path.rfind(L'/');
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    ProbeFile probe(name); // removed on every way out
    GtkIconTheme* theme = gtk_icon_theme_get_default();

    if (probe.path().empty() || theme == nullptr) {
        m_errorMsg = L"file open error";
        return false;
    }
    GObjectPtr<GFile> file(g_file_new_for_path(probe.path().c_str()));
    if (!file) {
        m_errorMsg = L"file open error";
        return false;
    }
    GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!info) {
        m_errorMsg = L"file query info error";
        return false;
    }
    std::vector<std::string> tokens;
    if (GIcon* fileIcon = g_file_info_get_icon(info.get())) { // owned by info
        std::unique_ptr<gchar, GFreeRelease> text(g_icon_to_string(fileIcon));
        if (text)
            Tokenize(text.get(), tokens, " ");
    }
    // A themed icon reads ". GThemedIcon" and its names, most specific first.
    if (tokens.size() < 3) {
        m_errorMsg = L"load icon fail";
        return false;
    }
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        GObjectPtr<GtkIconInfo> found(
            gtk_icon_theme_lookup_icon(theme, tokens[i].c_str(), size, static_cast<GtkIconLookupFlags>(0)));
        if (!found) {
            m_errorMsg = L"icon theme lookup error";
            continue;
        }
        GObjectPtr<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(found.get(), nullptr));
        if (!pixbuf) {
            m_errorMsg = L"icon info load error";
            continue;
        }
        icon.CopyFromBitmap(BitmapOfPixbuf(pixbuf.get()));
        m_errorMsg = L"Success";
        return true;
    }
    m_errorMsg = L"load icon fail";
    return false;
}
