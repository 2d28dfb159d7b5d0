#include "tray/ui/TrayImages.h"

#include <wx/bitmap.h>

#include "tray/ui/images/add.xpm"
#include "tray/ui/images/close13.xpm"
#include "tray/ui/images/login48.xpm"

wxBitmap LoginImage()
{
    return wxBitmap(login48_xpm);
}

wxBitmap CloseImage()
{
    return wxBitmap(close13_xpm);
}

wxBitmap AddImage()
{
    return wxBitmap(add_xpm);
}
