#pragma once
// What the core asks of the windows, served by Qt.

#include "userinterface.h"

class QtUserInterface final : public UserInterface {
public:
    void ShowMessage(const std::u16string& text) override;
    void ShowError(const std::u16string& text) override;
    bool WaitForMessages(std::uint32_t milliseconds) override;
    void ProcessPendingMessages() override;
    void PrimaryScreenSize(int& width, int& height) override;
};
