#pragma once
// What the core needs from the windows, without knowing their toolkit. Each edition installs
// its implementation at start-up; tests install their own.

#include <cstdint>
#include <string>

class UserInterface {
public:
    virtual ~UserInterface() = default;
    // The plain message box: text, OK, no icon, the application's title; modal.
    virtual void ShowMessage(const std::u16string& text) = 0;
    // The error box for a failure no command handles itself (a failed save): stop icon, OK,
    // the application's title.
    virtual void ShowError(const std::u16string& text) = 0;
    // Blocks until a message for the windows arrives (true) or `milliseconds` pass (false).
    virtual bool WaitForMessages(std::uint32_t milliseconds) = 0;
    // Handles every pending message; a request to quit is kept for the main loop.
    virtual void ProcessPendingMessages() = 0;
    // The primary display's size in physical pixels.
    virtual void PrimaryScreenSize(int& width, int& height) = 0;
};

void SetUserInterface(UserInterface* ui);
UserInterface& CurrentUserInterface();  // a silent stand-in when none is set
