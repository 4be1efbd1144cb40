#pragma once

// Whether a window shown now would be seen: Qt can start on the platform it would choose
// here (X11, Wayland, or whatever QT_QPA_PLATFORM or -platform names, in their order), and that
// platform shows windows to someone (offscreen and minimal do not). Qt ends the process when
// none of its platforms can start, so it is asked in a child process, before it starts in
// this one; the child ends within a bounded time.
bool DisplayReachable(int argc, char** argv);
