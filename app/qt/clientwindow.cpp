#include "clientwindow.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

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

// The 32-bit items of `property` (of type `wanted`) on `window`, at most `count` from
// `offset` on; none when it is not there or of another type.
std::vector<unsigned long> ReadItems(Display* display, Window window, Atom property, Atom wanted, long offset,
                                     long count)
{
    std::vector<unsigned long> items;
    Atom type = 0;
    int format = 0;
    unsigned long read = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, window, property, offset, count, False, wanted, &type, &format, &read,
                           &after, &value) != Success ||
        !value)
        return items;
    if (type == wanted && format == 32) {
        const auto* first = reinterpret_cast<const unsigned long*>(value);  // Xlib's format 32 is a long each
        items.assign(first, first + read);
    }
    XFree(value);
    return items;
}

// `count` 32-bit items of `property` (of `type`) on `window`; false when it is not there or
// shorter.
bool ReadCardinalsOfType(Display* display, Window window, Atom property, Atom wanted, long offset,
                         long count, long* values)
{
    const std::vector<unsigned long> items = ReadItems(display, window, property, wanted, offset, count);
    if (items.size() != static_cast<std::size_t>(count))
        return false;
    std::copy(items.begin(), items.end(), values);
    return true;
}

bool ReadCardinals(Display* display, Window window, Atom property, long offset, long count,
                   long* values)
{
    return ReadCardinalsOfType(display, window, property, XA_CARDINAL, offset, count, values);
}

// Whether the window manager lists `atom` among what it supports (_NET_SUPPORTED).
bool Supported(Display* display, Atom atom)
{
    const std::vector<unsigned long> atoms = ReadItems(
        display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 0, 4096);
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

// The frame (left, right, top, bottom) the window manager would put around a normal window:
// asked for a window that is never mapped, as the extended window manager hints provide for
// a program that places its window before showing it. The answer comes as a property change,
// within milliseconds from an idle window manager; one that says it answers is given a second
// (a busy desktop on a loaded machine), one that does not is not asked.
bool FrameExtents(Display* display, long extents[4])
{
    const Window root = DefaultRootWindow(display);
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom frame = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    if (!Supported(display, request))
        return false;
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    const Window probe = XCreateWindow(display, root, 0, 0, 640, 480, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWEventMask, &attributes);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = probe;
    message.xclient.message_type = request;
    message.xclient.format = 32;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(display);
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, probe, PropertyNotify, &event)) {
            answered = event.xproperty.atom == frame;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool read = answered && ReadCardinals(display, probe, frame, 0, 4, extents);
    XDestroyWindow(display, probe);
    return read;
}

// The largest frame (each side on its own) the window manager has put around a normal window
// it manages now (_NET_CLIENT_LIST): the program's own main window among them, when its windows
// are X windows. For a window manager that does not answer the request above (KWin as XWayland's
// window manager).
bool FrameOfManagedWindows(Display* display, long extents[4])
{
    const Atom windowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom normal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    const Atom frame = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    bool found = false;
    for (const Window window : ReadItems(display, DefaultRootWindow(display),
                                         XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW, 0, 4096)) {
        long kind = 0;
        if (ReadCardinalsOfType(display, window, windowType, XA_ATOM, 0, 1, &kind) && static_cast<Atom>(kind) != normal)
            continue;
        long sides[4];
        if (!ReadCardinals(display, window, frame, 0, 4, sides))
            continue;
        for (int side = 0; side < 4; ++side)
            extents[side] = found ? std::max(extents[side], sides[side]) : sides[side];
        found = true;
    }
    return found;
}

}  // namespace

bool SessionWindowRoom(int& width, int& height)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const auto previousHandler = XSetErrorHandler(IgnoreXError);
    const Window root = DefaultRootWindow(display);
    long area[4] = {0, 0, DisplayWidth(display, DefaultScreen(display)),
                    DisplayHeight(display, DefaultScreen(display))};
    long desktop = 0;
    if (!ReadCardinals(display, root, XInternAtom(display, "_NET_CURRENT_DESKTOP", False), 0, 1,
                       &desktop) ||
        desktop < 0)
        desktop = 0;
    long workArea[4];
    if (ReadCardinals(display, root, XInternAtom(display, "_NET_WORKAREA", False), desktop * 4, 4,
                      workArea) &&
        workArea[2] > 0 && workArea[3] > 0)
        std::copy(workArea, workArea + 4, area);
    long extents[4] = {0, 0, 0, 0};
    if (!FrameExtents(display, extents) && !FrameOfManagedWindows(display, extents))
        std::fill(extents, extents + 4, 0);
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display);
    width = static_cast<int>(area[2] - extents[0] - extents[1]);
    height = static_cast<int>(area[3] - extents[2] - extents[3]);
    return width > 0 && height > 0;
}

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
