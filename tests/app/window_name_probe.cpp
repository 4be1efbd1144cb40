// Shows a bare Qt window titled "添加3389" (no code of the program's) on the X display and
// prints its title as window managers read it: _NET_WM_NAME (UTF-8), and the legacy WM_NAME
// through Xlib in the locale's encoding, given here as UTF-8. Then it writes WM_NAME from the
// title in the locale's encoding, as Qt 5 did, and prints it again.
// Run by window_name_test.sh under zh_CN.GBK.

#include <cstdio>
#include <string>

#include <iconv.h>
#include <langinfo.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const char TitleUtf8[] = "\xE6\xB7\xBB\xE5\x8A\xA0" "3389";  // 添加3389

std::string Convert(const std::string& text, const char* to, const char* from)
{
    const iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "(no converter)";
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* at = out.data();
    std::size_t outLeft = out.size();
    ::iconv(cd, &in, &inLeft, &at, &outLeft);
    ::iconv_close(cd);
    out.resize(out.size() - outLeft);
    return inLeft == 0 ? out : "(not convertible)";
}

std::string LocaleToUtf8(const std::string& text)
{
    return Convert(text, "UTF-8", ::nl_langinfo(CODESET));
}

std::string Utf8ToLocale(const std::string& text)
{
    return Convert(text, ::nl_langinfo(CODESET), "UTF-8");
}

std::string NetWmName(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after,
                           &data) == Success &&
        data)
        name.assign(reinterpret_cast<char*>(data), items);
    if (data)
        XFree(data);
    return name;
}

// WM_NAME as Xlib gives it to a program of this locale, made UTF-8.
std::string LegacyWmName(Display* display, Window window)
{
    XTextProperty property = {};
    if (!XGetWMName(display, window, &property))
        return "(none)";
    char** list = nullptr;
    int count = 0;
    std::string name = "(not convertible)";
    if (XmbTextPropertyToTextList(display, &property, &list, &count) >= Success && count > 0)
        name = LocaleToUtf8(list[0]);
    if (list)
        XFreeStringList(list);
    XFree(property.value);
    return name;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);  // sets the C library's locale from the environment
    QWidget window;
    window.setWindowTitle(QString::fromUtf8(TitleUtf8));
    window.resize(200, 100);
    window.show();
    QElapsedTimer clock;
    clock.start();
    while (!window.windowHandle() || !window.windowHandle()->isExposed()) {
        if (clock.elapsed() > 10000) {
            std::printf("the window was not shown\n");
            return 1;
        }
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::printf("no display\n");
        return 1;
    }
    const Window id = static_cast<Window>(window.winId());
    std::printf("codeset=%s\n", nl_langinfo(CODESET));
    std::printf("_NET_WM_NAME=%s\n", NetWmName(display, id).c_str());
    std::printf("WM_NAME=%s\n", LegacyWmName(display, id).c_str());

    // What Qt 5 did: the title in the locale's encoding, as XmbTextListToTextProperty reads it.
    std::string inLocale = Utf8ToLocale(TitleUtf8);
    char* titles[] = {inLocale.data()};
    XTextProperty fixed = {};
    if (XmbTextListToTextProperty(display, titles, 1, XStdICCTextStyle, &fixed) >= Success) {
        XSetWMName(display, id, &fixed);
        XFree(fixed.value);
        XSync(display, False);
    }
    std::printf("WM_NAME from the locale's encoding=%s\n", LegacyWmName(display, id).c_str());
    XCloseDisplay(display);
    return 0;
}
