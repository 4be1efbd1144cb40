#pragma once
// A desktop keyring of the test's own: a private session bus (dbus-run-session, with a bus
// configuration that starts nothing on demand, so neither a second keyring daemon nor a
// prompt window can appear) and gnome-keyring-daemon on it, keeping its keyrings in a given
// home folder. It is unlocked with a password given on its standard input, or left locked.
// Started and stopped by process id; every wait is bounded.
//
// Used from a process that has not itself talked to D-Bus: the tests fork the code under
// test into children, and GLib's threads do not survive a fork.

#include <sys/types.h>

#include <memory>
#include <string>

#include "files.h"

namespace testsupport {

class KeyringSession {
public:
    KeyringSession() = default;
    ~KeyringSession() { Stop(); }
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    // Starts the bus and the keyring daemon for `home` (keyrings in home/.local/share/keyrings).
    // With a password the login keyring is unlocked with it (made with it when there is none);
    // without, it stays locked. With a display, the keyring's own prompt window (gcr's system
    // prompter) can be started on the bus and appears there. False, with the reason, when the
    // keyring cannot run here.
    bool Start(const std::string& home, const std::string* password, std::string& why,
               const std::string& display = std::string());
    // The keyring daemon goes; the bus stays, with nothing on it for the Secret Service.
    void StopService();
    // The daemon stays but stops answering, as a hung keyring does.
    void Pause();
    void Resume();
    void Stop();

    const std::string& Address() const { return address_; }
    // Whether the Secret Service's name has an owner on the bus.
    bool Answering() const;

private:
    bool WriteConfiguration(const std::string& display, std::string& why);
    // Whether dbus-run-session has ended (then the keyring never came up).
    bool Ended();

    pid_t session_ = -1;  // dbus-run-session, our child
    pid_t shell_ = -1;    // the shell it runs
    pid_t daemon_ = -1;   // gnome-keyring-daemon, the shell's child
    std::string address_;
    std::unique_ptr<TempFolder> folder_;
    std::string busCall_;
};

}  // namespace testsupport
