#pragma once

// Whether a window can be shown: the X display named by DISPLAY answers. Asked before Qt
// starts, since Qt ends the process when it cannot reach the display it was given.
bool DisplayReachable();
