/*
 * Starts a virtual X display and a window manager for tests, and lists the windows that show on a
 * display. The server reports its display number through a pipe, and the name made from it is what
 * the window manager and the listing can connect to. A constructor that lacks a program, a pipe or
 * a connection returns early. The listing walks the window tree down from the root, with Xlib's
 * error handler replaced for that time.
 */
#include "screen.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "waits.h"

// Last: Xlib defines None, Success, True and False as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testsupport {

Xvfb::Xvfb(const std::filesystem::path& logFolder, const std::string& screen)
{
    const std::string program = SystemProgram("Xvfb");
    int ends[2];
    if (program.empty() || ::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const std::filesystem::path log = logFolder.empty() ? "/dev/null" : logFolder / ("xvfb-" + screen + ".log");
    // With -displayfd 3 Xvfb chooses a free display number and writes it to descriptor 3, which
    // the hand-over makes of the pipe's write end. The test's own copy is closed after the start,
    // so that a server that dies ends the wait below.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program, "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen},
        EnvironmentWith({}), log, ends[1]);
    ::close(ends[1]);
    // Xvfb writes its display number and a line break once it takes connections.
    std::string number;
    bool open = true;
    WaitUntil(
        [&] {
            pollfd readable{ends[0], POLLIN, 0};
            if (open && ::poll(&readable, 1, 20) > 0) {
                char buffer[32];
                const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
                if (got > 0)
                    number.append(buffer, static_cast<std::size_t>(got));
                else
                    open = false;
            }
            return !open || number.find('\n') != std::string::npos;
        },
        std::chrono::seconds(15), std::chrono::milliseconds(1));
    ::close(ends[0]);
    // A read may bring just part of the number, and the line break shows it is complete: "99\n"
    // gives ":99".
    if (number.find('\n') != std::string::npos)
        display_ = ":" + number.substr(0, number.find('\n'));
}

namespace {

// Xlib's default handler would end the test on an error such as a window that has gone.
int IgnoreXError(::Display*, XErrorEvent*)
{
    return 0;  // windows come and go while the tree is read
}

// The 32-bit items of a window's property (CARDINAL, ATOM or WINDOW).
std::vector<unsigned long> Property(::Display* connection, Window window, Atom name, Atom type)
{
    std::vector<unsigned long> items;
    Atom gotType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(connection, window, name, 0, 64, False, type, &gotType, &format, &count, &after,
                           &value) == Success &&
        value) {
        // The call also succeeds when the property is missing or has another type, so type and
        // format are checked.
        if (gotType == type && format == 32) {
            // Xlib hands over 32-bit items as longs, which take 8 bytes each on 64-bit Linux.
            const auto* longs = reinterpret_cast<const unsigned long*>(value);
            items.assign(longs, longs + count);
        }
        XFree(value);
    }
    return items;
}

void CollectWindows(::Display* connection, Window parent, int depth, std::vector<ClientWindow>& windows)
{
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(connection, parent, &root, &parentOfParent, &children, &count))
        return;
    const Atom pidAtom = XInternAtom(connection, "_NET_WM_PID", False);
    const Atom stateAtom = XInternAtom(connection, "_NET_WM_STATE", False);
    const Atom fullScreenAtom = XInternAtom(connection, "_NET_WM_STATE_FULLSCREEN", False);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // Skips a window that has gone since the query, and an unmapped one together with all
        // below it.
        if (!XGetWindowAttributes(connection, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        const std::vector<unsigned long> pid = Property(connection, children[i], pidAtom, XA_CARDINAL);
        if (pid.size() == 1) {
            const std::vector<unsigned long> state = Property(connection, children[i], stateAtom, XA_ATOM);
            windows.push_back({static_cast<pid_t>(pid[0]), attributes.width, attributes.height,
                               std::find(state.begin(), state.end(), fullScreenAtom) != state.end()});
        } else if (depth < 2) {
            // A window manager may put windows into frames of its own, so a window without a
            // process id is searched in turn: from depth 0 the calls reach depth 2 and stop there.
            CollectWindows(connection, children[i], depth + 1, windows);
        }
    }
    XFree(children);
}

}  // namespace

WindowManager::WindowManager(const std::string& display, const std::filesystem::path& logFolder)
{
    const std::string program = SystemProgram("openbox");
    if (program.empty() || display.empty())
        return;
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{program},
                                              EnvironmentWith({{"DISPLAY", display.c_str()}}),
                                              logFolder.empty() ? "/dev/null" : logFolder / "openbox.log");
    // A window manager announces itself on the root window once it manages the screen.
    ::Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return;
    const Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", False);
    running_ = WaitUntil([&] { return !Property(connection, DefaultRootWindow(connection), check, XA_WINDOW).empty(); },
                         std::chrono::seconds(15), std::chrono::milliseconds(20));
    XCloseDisplay(connection);
}

std::vector<ClientWindow> ViewableWindows(const std::string& display)
{
    std::vector<ClientWindow> windows;
    ::Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return windows;
    const auto previousHandler = XSetErrorHandler(IgnoreXError);
    CollectWindows(connection, DefaultRootWindow(connection), 0, windows);
    // Errors can arrive later than the requests that cause them; the sync brings them in while the
    // replaced handler is still set.
    XSync(connection, False);
    XSetErrorHandler(previousHandler);
    XCloseDisplay(connection);
    return windows;
}

}  // namespace testsupport
