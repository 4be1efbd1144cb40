#pragma once

// Whether a window shown now would be seen: Qt can start on the platform it would choose
// here (X11, Wayland, or whatever QT_QPA_PLATFORM or -platform names, in their order), and that
// platform shows windows to someone (offscreen and minimal do not). Qt ends the process when
// none of its platforms can start, so it is asked in a child process, before it starts in
// this one; the child ends within a bounded time.
bool DisplayReachable(int argc, char** argv);

// The size of the X display's primary monitor in the X server's own pixels, which is what
// FreeRDP's X11 client fills (also under Wayland, through Xwayland): the RandR primary
// output's CRTC, or the whole screen where the server names no primary output or has no
// RandR. False when no X display named by DISPLAY answers. Asked of the server through xcb's
// public protocol library, so the program depends on no Qt version's internals.
bool PrimaryXMonitorSize(int& width, int& height);
