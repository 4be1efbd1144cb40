#include "displayprobe.h"

#include <cstdlib>
#include <cstring>

// Xlib's macros (None, Bool, Status, ...) clash with other headers: it stays in this file.
#include <X11/Xlib.h>

bool DisplayReachable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0)
        return false;  // offscreen and the like: nobody would see a window
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}
