#pragma once
// X displays for the POSIX tests: an Xvfb of the test's own, started and stopped by its pid,
// and the windows programs show on it.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "processes.h"

namespace testsupport {

// An Xvfb on a display number of its own choosing (-displayfd), with one screen of the given
// size ("1024x768x24"). Its output goes to xvfb-<screen>.log in `logFolder`, or nowhere.
class Xvfb {
public:
    explicit Xvfb(const std::filesystem::path& logFolder = {}, const std::string& screen = "1024x768x24");
    const std::string& Display() const { return display_; }  // empty when it did not start
    pid_t Pid() const { return process_ ? process_->Pid() : -1; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string display_;
};

// A window manager (openbox) on `display`, as every desktop has one: it frames the programs'
// windows and grants what they ask of it (the full-screen state, a transient parent's place).
// Running() is false when openbox is not installed or did not take the display within 15 s.
class WindowManager {
public:
    WindowManager(const std::string& display, const std::filesystem::path& logFolder = {});
    bool Running() const { return running_; }

private:
    std::unique_ptr<ChildProcess> process_;
    bool running_ = false;
};

// A program's own window as a user sees it: the pid it gives in _NET_WM_PID, its size (inside
// any frame a window manager put around it), and whether it holds _NET_WM_STATE_FULLSCREEN.
struct ClientWindow {
    pid_t Pid = 0;
    int Width = 0;
    int Height = 0;
    bool FullScreen = false;
};
// The viewable windows on `display` that name their pid: the top-level ones, or the ones one
// level down in a window manager's frame.
std::vector<ClientWindow> ViewableWindows(const std::string& display);

}  // namespace testsupport
