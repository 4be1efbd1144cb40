/*
 * Changes environment variables of the test process, for one scope or a whole run. The scoped type
 * saves the earlier state when built and restores it when destroyed. The isolated home creates its
 * folders before pointing variables at them, so set it up before code that reads those variables.
 */
#include "environment.h"

#include <cstdlib>

namespace testsupport {

void SetEnvironment(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

void UnsetEnvironment(const char* name)
{
#ifdef _WIN32
    _putenv_s(name, "");  // an empty value removes the name
#else
    ::unsetenv(name);
#endif
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name)
{
    // Copied before the change, which may invalidate the pointer from getenv; hadOld_ tells an
    // empty variable from an unset one.
    if (const char* old = std::getenv(name)) {
        hadOld_ = true;
        old_ = old;
    }
    if (value)
        SetEnvironment(name, value);
    else
        UnsetEnvironment(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (hadOld_)
        SetEnvironment(name_.c_str(), old_);
    else
        UnsetEnvironment(name_.c_str());
}

void IsolatedHome::SetUp()
{
    folder_ = std::make_unique<TempFolder>("rdpbatch-home");
    for (const char* sub : {"config", "data", "cache", "runtime"})
        fs::create_directories(folder_->Path() / sub);
    // The XDG base directory rules require a runtime folder that only its owner can access.
    fs::permissions(folder_->Path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    SetEnvironment("HOME", folder_->Path().string());
    SetEnvironment("XDG_CONFIG_HOME", (folder_->Path() / "config").string());
    SetEnvironment("XDG_DATA_HOME", (folder_->Path() / "data").string());
    SetEnvironment("XDG_CACHE_HOME", (folder_->Path() / "cache").string());
    SetEnvironment("XDG_RUNTIME_DIR", (folder_->Path() / "runtime").string());
    UnsetEnvironment("DBUS_SESSION_BUS_ADDRESS");
}

void IsolatedHome::TearDown()
{
    // The variables are not restored and go on naming the removed folder.
    folder_.reset();
}

fs::path IsolatedHome::Home()
{
    const char* home = std::getenv("HOME");
    return home ? fs::path(home) : fs::path();
}

}  // namespace testsupport
