#pragma once
// What the core needs from the windows, without knowing their toolkit. Each edition installs
// its implementation at start-up; tests install their own.

#include <cstdint>
#include <functional>
#include <string>

// A server's certificate as the Linux client reports it.
struct ServerCertificate {
    std::u16string Host;
    std::u16string Port;
    std::u16string Subject;
    std::u16string Issuer;
    std::u16string Fingerprint;  // SHA-256, lower-case hex pairs joined by ":"
};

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

    // What the Linux edition's client needs of the windows, since it has no dialogs of its own
    // (the Windows client brings them). The defaults answer as a program without windows would:
    // nothing is asked, trusted or followed.
    //
    // Asks for the password of `account` on `host` ("address:port"); `reason` says why it is
    // asked again, empty the first time. False when the user cancels.
    virtual bool AskPassword(const std::u16string& host, const std::u16string& account,
                             const std::u16string& reason, std::u16string& password)
    {
        (void)host, (void)account, (void)reason, (void)password;
        return false;
    }
    // A certificate the user has not accepted before: true to trust and remember it.
    virtual bool AskTrustCertificate(const ServerCertificate& certificate)
    {
        (void)certificate;
        return false;
    }
    // A certificate that differs from the one remembered for that server: the connect is refused.
    virtual void ShowCertificateChanged(const ServerCertificate& remembered,
                                        const ServerCertificate& presented)
    {
        (void)remembered, (void)presented;
    }
    // Whether WatchDescriptor works: the windows have a message loop that can watch descriptors.
    virtual bool CanWatchDescriptors() const { return false; }
    // Calls `ready` from the message loop whenever `descriptor` is readable or at its end, until
    // StopWatching; false when the windows cannot.
    virtual bool WatchDescriptor(int descriptor, std::function<void()> ready)
    {
        (void)descriptor, (void)ready;
        return false;
    }
    virtual void StopWatching(int descriptor) { (void)descriptor; }
    // Runs `action` from the message loop once the current message has been handled, so that
    // what it opens (a box, a nested wait) does not run inside a watch's callback. Without a
    // message loop: at once.
    virtual void RunLater(std::function<void()> action) { action(); }
    // The largest window a session can open on the user's screen: the client area of a window
    // that fills what the desktop leaves free (its panels and docks excluded), inside the frame
    // the desktop draws around it. False when the windows cannot tell.
    virtual bool SessionWindowRoom(int& width, int& height)
    {
        (void)width, (void)height;
        return false;
    }
    // Whether the Remote Desktop client running as process `pid` shows its window; true also
    // when the windows cannot tell (no display), so that nothing is taken for stuck on a guess.
    virtual bool ClientShowsWindow(std::uint32_t pid)
    {
        (void)pid;
        return true;
    }
};

void SetUserInterface(UserInterface* ui);
UserInterface& CurrentUserInterface();  // a silent stand-in when none is set
