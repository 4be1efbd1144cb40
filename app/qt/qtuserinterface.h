/*
 * Serves the core's requests through Qt dialogs, the event dispatcher and display probes; its own
 * state is the table of descriptor watches.
 */
#pragma once
// What the core asks of the windows, served by Qt.

#include <map>

#include "userinterface.h"

class QSocketNotifier;

class QtUserInterface final : public UserInterface {
public:
    ~QtUserInterface() override;

    void ShowMessage(const std::u16string& text) override;
    void ShowError(const std::u16string& text) override;
    // False on a timeout, or at once for 0 with no events handled; true means events came sooner,
    // so the full time may not have passed.
    bool WaitForMessages(std::uint32_t milliseconds) override;
    void ProcessPendingMessages() override;
    void PrimaryScreenSize(int& width, int& height) override;

    bool AskPassword(const std::u16string& host, const std::u16string& account,
                     const std::u16string& reason, std::u16string& password) override;
    bool AskTrustCertificate(const ServerCertificate& certificate) override;
    void ShowCertificateChanged(const ServerCertificate& remembered,
                                const ServerCertificate& presented) override;
    bool CanWatchDescriptors() const override { return true; }
    // Drops an earlier watch on the same descriptor first, so each has one notifier.
    bool WatchDescriptor(int descriptor, std::function<void()> ready) override;
    void StopWatching(int descriptor) override;
    // Queued, so `action` never runs inside this call, but may run during WaitForMessages.
    void RunLater(std::function<void()> action) override;
    bool SessionWindowRoom(int& width, int& height) override;
    bool ClientShowsWindow(std::uint32_t pid) override;

private:
    // Owns the notifiers, which have no QObject parent.
    std::map<int, QSocketNotifier*> watches_;
};
