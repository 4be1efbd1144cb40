#pragma once
// The windows as the core and the commands see them, for tests: every box is recorded, and
// every wait; waits return at once (as if the time had passed with no message) or sleep out
// their time.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "userinterface.h"

namespace testsupport {

class RecordingUserInterface : public UserInterface {
public:
    std::vector<std::u16string> Messages;  // ShowMessage's texts
    std::vector<std::u16string> Errors;    // ShowError's texts
    std::vector<std::uint32_t> Waits;
    int Pumps = 0;
    int Width = 1366;  // the primary screen
    int Height = 705;
    bool SleepThroughWaits = false;

    void ShowMessage(const std::u16string& text) override { Messages.push_back(text); }
    void ShowError(const std::u16string& text) override { Errors.push_back(text); }
    bool WaitForMessages(std::uint32_t milliseconds) override
    {
        Waits.push_back(milliseconds);
        if (SleepThroughWaits)
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return false;
    }
    void ProcessPendingMessages() override { ++Pumps; }
    void PrimaryScreenSize(int& width, int& height) override
    {
        width = Width;
        height = Height;
    }
};

// Installs a user interface for the scope.
class InstalledUserInterface {
public:
    explicit InstalledUserInterface(UserInterface& ui) { SetUserInterface(&ui); }
    ~InstalledUserInterface() { SetUserInterface(nullptr); }
    InstalledUserInterface(const InstalledUserInterface&) = delete;
    InstalledUserInterface& operator=(const InstalledUserInterface&) = delete;
};

}  // namespace testsupport
