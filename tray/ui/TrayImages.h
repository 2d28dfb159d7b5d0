#pragma once

// The tray's built-in images.

class wxBitmap;

// The 48 x 48 signed-in icon of the tray's windows.
wxBitmap LoginImage();
// The status frame's 13 x 13 close cross, white on transparent.
wxBitmap CloseImage();
// The status frame's 103 x 43 Add button.
wxBitmap AddImage();
