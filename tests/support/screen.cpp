#include "screen.h"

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
    if (number.find('\n') != std::string::npos)
        display_ = ":" + number.substr(0, number.find('\n'));
}

std::vector<ClientWindow> ViewableWindows(const std::string& display)
{
    std::vector<ClientWindow> windows;
    ::Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return windows;
    const Atom pidAtom = XInternAtom(connection, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(connection, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(connection, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &value) == Success &&
                value) {
                if (items == 1)
                    windows.push_back({static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)), attributes.width,
                                       attributes.height});
                XFree(value);
            }
        }
        XFree(children);
    }
    XCloseDisplay(connection);
    return windows;
}

}  // namespace testsupport
