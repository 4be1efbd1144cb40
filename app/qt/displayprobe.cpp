/*
 * Answers two separate questions about the display: whether Qt can start here on a platform that
 * people see, and how many pixels the primary X monitor has. The first is tried out in a forked
 * copy of the process, whose exit status carries the answer back to the polling parent. The second
 * opens a short-lived xcb connection of its own and needs no Qt application.
 */
#include "displayprobe.h"

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QString>

#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace {

// These are exit statuses. DisplayReachable takes 0 alone as success, so a child that ends with
// another status or by a signal counts as not shown.
enum ProbeResult { Shown = 0, NotShown = 2 };

[[noreturn]] void ProbeInChild(int argc, char** argv)
{
    // Qt says on stderr why a platform could not start; the program's own message is what
    // the user needs there.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
        ::dup2(null, STDERR_FILENO);
    // When no platform can start, the process ends inside this constructor and the lines below are
    // not reached.
    QGuiApplication app(argc, argv);
    const QString platform = QGuiApplication::platformName();
    // The prefix test also matches Qt's "minimalegl" platform.
    const bool nobodySees = platform == QLatin1String("offscreen") || platform.startsWith(QLatin1String("minimal"));
    // No clean-up: the parent's state (files, the display connection's other users) is not
    // this copy's to touch.
    ::_exit(nobodySees ? NotShown : Shown);
}

}  // namespace

bool DisplayReachable(int argc, char** argv)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        ProbeInChild(argc, argv);
    // A display that accepts the connection and then never answers must not hold the error
    // back for long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        // A waitpid result of 0 means the child is still running. On a timeout the child is killed
        // and then waited for without WNOHANG, so that no zombie is left behind.
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The exit status has a meaning only after a normal exit, so WIFEXITED is tested first.
    return WIFEXITED(status) && WEXITSTATUS(status) == Shown;
}

bool PrimaryXMonitorSize(int& width, int& height)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect does not return null on failure but a connection in the error state, which still
    // has to be released.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // DISPLAY may name a screen: for ":0.1" screenNumber is 1 and the iterator moves on once.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_screen_t& screen = *screens.data;
    // The whole screen is the fallback, replaced only when every RandR step below succeeds.
    width = screen.width_in_pixels;
    height = screen.height_in_pixels;

    // The primary output was added in RandR 1.3.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    xcb_randr_query_version_reply_t* version =
        randr && randr->present
            ? xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 3), nullptr)
            : nullptr;
    // Version 1.2 fails this test; 1.3 and 2.0 pass.
    const bool hasPrimary = version && (version->major_version > 1 || version->minor_version >= 3);
    std::free(version);
    if (hasPrimary) {
        xcb_randr_get_output_primary_reply_t* primary = xcb_randr_get_output_primary_reply(
            connection, xcb_randr_get_output_primary(connection, screen.root), nullptr);
        xcb_randr_get_output_info_reply_t* output =
            primary && primary->output != XCB_NONE
                ? xcb_randr_get_output_info_reply(
                      connection, xcb_randr_get_output_info(connection, primary->output, XCB_CURRENT_TIME),
                      nullptr)
                : nullptr;
        xcb_randr_get_crtc_info_reply_t* crtc =
            output && output->crtc != XCB_NONE
                ? xcb_randr_get_crtc_info_reply(
                      connection, xcb_randr_get_crtc_info(connection, output->crtc, XCB_CURRENT_TIME), nullptr)
                : nullptr;
        // A CRTC's size is already turned by the output's rotation.
        if (crtc && crtc->width > 0 && crtc->height > 0) {
            width = crtc->width;
            height = crtc->height;
        }
        // A reply may be null here, after a failed or skipped request; free accepts that.
        std::free(crtc);
        std::free(output);
        std::free(primary);
    }
    xcb_disconnect(connection);
    return width > 0 && height > 0;
}
