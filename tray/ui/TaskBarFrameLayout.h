#pragma once

// What the registration status frame computes without the toolkit: its texts
// by type, its size for a type and its place on the screen.

#include <string>
#include <vector>

// Top and bottom texts of the status frame, one entry per frame type.
extern const std::vector<std::string> g_topTextList;
extern const std::vector<std::string> g_bottomTextList;

struct FrameRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct FramePoint {
    int x = 0;
    int y = 0;
};

// The top-left corner of a width x height frame beside the panel that
// reserves screen space on a display with that client area and geometry:
// bottom right above a bottom panel, bottom right left of a right panel, top
// right below a top panel, bottom left right of a left panel.
FramePoint TaskBarFramePosition(const FrameRect& clientArea, const FrameRect& geometry, int width,
                                int height);

// The frame's width for its two texts.
int TaskBarFrameWidth(int topTextWidth, int bottomTextWidth);
// The frame's height: below the Add button when it shows, else below the
// bottom text (bottom edges within the frame).
int TaskBarFrameHeight(bool addButtonShown, int addButtonBottom, int bottomTextBottom);
