#pragma once
// The Remote Desktop client's windows on the X display named by DISPLAY (the display the client
// draws on, whatever platform Qt itself uses): whether a process shows one, and how large one may
// be.

#include <cstdint>

// True when a viewable window carrying _NET_WM_PID == pid exists; also true when there is no X
// display to ask, so that a caller never takes a client for stuck on a guess.
bool ProcessShowsWindow(std::uint32_t pid);

// The client area of the largest window that fits the work area of the current desktop
// (_NET_WORKAREA: the screen less its panels and docks; the whole screen where no window manager
// says) inside the frame the window manager gives a normal window (asked with
// _NET_REQUEST_FRAME_EXTENTS, else the largest around a normal window it manages now, none where
// there is neither). False when there is no X display.
bool SessionWindowRoom(int& width, int& height);
