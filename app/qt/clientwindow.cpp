#include "clientwindow.h"

#include <sys/types.h>

// Last: Xlib defines None, Success, True and False as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;  // windows come and go while the tree is read
}

// True when a viewable window below `parent` carries _NET_WM_PID == pid.
bool HasViewableWindowOf(Display* display, Window parent, Atom pidAtom, pid_t pid)
{
    Window root = 0;
    Window parentOfParent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &parentOfParent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;  // nothing below an unmapped window is viewable
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &value) == Success &&
            value) {
            if (type == XA_CARDINAL && format == 32 && items == 1)
                found = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
            XFree(value);
        }
        if (!found)  // a window manager's frame holds the client's window one level down
            found = HasViewableWindowOf(display, children[i], pidAtom, pid);
    }
    if (children)
        XFree(children);
    return found;
}

}  // namespace

bool ProcessShowsWindow(std::uint32_t pid)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return true;
    const auto previousHandler = XSetErrorHandler(IgnoreXError);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const bool found =
        HasViewableWindowOf(display, DefaultRootWindow(display), pidAtom, static_cast<pid_t>(pid));
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display);
    return found;
}
