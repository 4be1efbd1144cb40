#pragma once
// Environment variables for the tests, on every platform: set or removed for a scope, and the
// folders tests point the program's per-user places at (the key's folder, a whole home).

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "files.h"

namespace testsupport {

void SetEnvironment(const char* name, const std::string& value);
void UnsetEnvironment(const char* name);

// Sets `name` to `value` (removes it for nullptr) for the scope; the old value comes back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

// Points the per-user key of the Linux protection (XDG_DATA_HOME) at a folder of the test's own.
class KeyHome {
public:
    const TempFolder& Folder() const { return folder_; }
    fs::path KeyFile() const { return folder_.Path() / "rdpbatch" / "key"; }

private:
    TempFolder folder_;
    ScopedEnvironment dataHome_{"XDG_DATA_HOME", folder_.Path().string().c_str()};
};

// HOME and the XDG folders in a fresh folder for the whole test program, and no session bus,
// so that the password key, FreeRDP's known_hosts2 and the like never leak between runs or
// into the folders (or the keyring) of whoever runs the tests. Registered with
// ::testing::AddGlobalTestEnvironment, or set up by hand.
class IsolatedHome : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    static fs::path Home();

private:
    std::unique_ptr<TempFolder> folder_;
};

}  // namespace testsupport
