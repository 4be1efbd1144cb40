#pragma once
// The windows as the core sees them, for tests: messages and waits are recorded.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "userinterface.h"

namespace launchtest {

// Messages are recorded; waits return at once (as if the time had passed with no message)
// or sleep out their time.
class RecordingUserInterface : public UserInterface {
public:
    std::vector<std::u16string> Messages;
    std::vector<std::uint32_t> Waits;
    int Width = 1366;
    int Height = 705;
    bool SleepThroughWaits = false;

    void ShowMessage(const std::u16string& text) override { Messages.push_back(text); }
    void ShowError(const std::u16string& text) override { Messages.push_back(u"error: " + text); }
    bool WaitForMessages(std::uint32_t milliseconds) override
    {
        Waits.push_back(milliseconds);
        if (SleepThroughWaits)
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return false;
    }
    void ProcessPendingMessages() override {}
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
};

}  // namespace launchtest
