#include "userinterface.h"

#include <chrono>
#include <thread>

namespace {

// Used before the windows exist and in tests that need no display: messages go nowhere and
// waits simply sleep out their time.
class SilentUserInterface final : public UserInterface {
public:
    void ShowMessage(const std::u16string&) override {}
    void ShowError(const std::u16string&) override {}
    bool WaitForMessages(std::uint32_t milliseconds) override;
    void ProcessPendingMessages() override {}
    void PrimaryScreenSize(int& width, int& height) override
    {
        width = 1024;
        height = 768;
    }
};

SilentUserInterface Silent;
UserInterface* Current = nullptr;

}  // namespace

bool SilentUserInterface::WaitForMessages(std::uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return false;
}

void SetUserInterface(UserInterface* ui)
{
    Current = ui;
}

UserInterface& CurrentUserInterface()
{
    return Current ? *Current : Silent;
}
