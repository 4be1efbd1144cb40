#pragma once
// Whether a process shows a window on the X display named by DISPLAY (the display the Remote
// Desktop client draws on, whatever platform Qt itself uses).

#include <cstdint>

// True when a viewable window carrying _NET_WM_PID == pid exists; also true when there is no X
// display to ask, so that a caller never takes a client for stuck on a guess.
bool ProcessShowsWindow(std::uint32_t pid);
