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

// A top-level window a program shows, with the pid it gives in _NET_WM_PID.
struct ClientWindow {
    pid_t Pid = 0;
    int Width = 0;
    int Height = 0;
};
// The viewable top-level windows on `display` that name their pid (no window manager runs on
// the tests' displays, so these are the programs' own windows).
std::vector<ClientWindow> ViewableWindows(const std::string& display);

}  // namespace testsupport
