#include "tray/ui/TaskBarFrameLayout.h"

#include <algorithm>

const std::vector<std::string> g_topTextList = {
    "",
    "Click Add button to complete adding this device.",
    "",
    "This device is connected well",
    "This device will be remove from Pellwick.",
    "This device is added but not connected.",
    "There is an incomplete transfer.",
};

const std::vector<std::string> g_bottomTextList = {
    "",
    "",
    "",
    "and can transfer files.",
    "Are you sure you want to remove the device?",
    "Please check the internet connection.",
    "Would you like to restart the transfer?",
};

FramePoint TaskBarFramePosition(const FrameRect& area, const FrameRect& geometry, int width, int height)
{
    if (area.x == 0 && area.y == 0) {
        if (geometry.width == area.width)
            return {geometry.width - width, area.height - height};
        if (geometry.height == area.height)
            return {area.width - width, geometry.height - height};
        return {geometry.width - width, area.height - height};
    }
    if (area.y > 0)
        return {geometry.width - width, area.y};
    if (area.x > 0)
        return {area.x, geometry.height - height};
    return {geometry.width - width, area.height - height};
}

int TaskBarFrameWidth(int topTextWidth, int bottomTextWidth)
{
    return std::max(topTextWidth, bottomTextWidth) + 34;
}

int TaskBarFrameHeight(bool addButtonShown, int addButtonBottom, int bottomTextBottom)
{
    return (addButtonShown ? addButtonBottom : bottomTextBottom) + 13;
}
