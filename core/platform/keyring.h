#pragma once
// The desktop's keyring (the Secret Service on the session bus: GNOME Keyring, KWallet,
// KeePassXC) as the home of the Linux edition's per-user protection key. It is unlocked by
// the user's login and encrypted at rest with it, so a copy of the home folder does not
// hold the key in the clear.

#include <cstddef>

constexpr std::size_t KeyringKeySize = 32;

enum class KeyringAnswer {
    NoService,    // no session bus, or nothing on it provides a Secret Service
    Found,        // the keyring holds the key (perhaps just stored): it is in `held`
    Missing,      // the keyring holds no key, and none was offered to store
    Unavailable,  // the keyring may hold a key but did not hand it out: locked and not
                  // unlocked, an error, or no answer in time
    Refused,      // the keyring holds no key and did not take the offered one
    Uncertain,    // the keyring held no key; the offered one may or may not be there now
};

// Looks for the key in the keyring; when there is none and `offered` is given, stores those
// bytes there and reads them back. Never replaces a key the keyring holds. When the keyring
// is locked, its own unlock prompt may appear; this program never asks for its password.
// Every wait is bounded: a few seconds for the service's answers, a minute for a prompt the
// user is looking at; after that the conversation is abandoned.
KeyringAnswer ExchangeKeyWithKeyring(const unsigned char* offered, unsigned char* held);

// The session bus's address from the environment, or empty when there is none to use. A
// bus that would be started on demand ("autolaunch:") counts as none: a daemon spawned for
// this run would hold no keyring, and would outlive the program.
const char* SessionBusAddress();
