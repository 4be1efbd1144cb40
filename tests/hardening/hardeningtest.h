#pragma once
// What only the hardening tests share: the fixture that gives every test a root of its own
// (with the key folder, HOME and TMPDIR pointed into it), snapshots that show whether anything
// touched a path, and fake Remote Desktop clients that record what they were given. Folders,
// files, processes and the fake views come from the test support library.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "environment.h"
#include "fakeviews.h"
#include "files.h"
#include "processes.h"
#include "recordingui.h"
#include "text.h"
#include "waits.h"

namespace hardening {

// What is at a path: kind, bytes or link target, permissions, inode and change time. Two
// equal snapshots mean nobody wrote, replaced, moved or re-permissioned it.
struct Snapshot {
    bool Present = false;
    mode_t Mode = 0;
    ino_t Inode = 0;
    struct timespec Changed = {};
    std::string Content;  // file bytes, link target, or the folder's names
    bool operator==(const Snapshot& other) const;
};
Snapshot Take(const std::string& path);
std::ostream& operator<<(std::ostream& out, const Snapshot& snapshot);

// Every test runs in its own root: program/ (AppPath), home/ (HOME, and XDG_DATA_HOME below
// it, so the key folder is home/.local/share/rdpbatch), tmp/ (TMPDIR), bin/ (a PATH of its
// own) and record/ (what fake clients write), with no session bus. Restores the environment,
// umask and user interface afterwards.
class HardeningTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Program() const { return Root() + "/program/"; }
    std::string Home() const { return Root() + "/home"; }
    std::string DataHome() const { return Home() + "/.local/share"; }
    std::string KeyFolder() const { return DataHome() + "/rdpbatch"; }
    std::string Bin() const { return Root() + "/bin"; }
    std::string Record() const { return Root() + "/record"; }
    std::string Root() const { return root_->Path().string(); }
    std::string HostFile() const { return Program() + "rdp.dat"; }
    // The connection profiles a connect left beside the program.
    std::vector<std::string> Profiles() const { return testsupport::ProfilesIn(Program()); }

    // The store started on Program() (StoreStartupIn), as the program starts.
    void StartStore();

    std::unique_ptr<testsupport::TempFolder> root_;

private:
    std::vector<std::unique_ptr<testsupport::ScopedEnvironment>> environment_;
    mode_t savedUmask_ = 022;
};

// Records the boxes the core and the commands show; waits sleep out their time, so the
// clients a connect starts get it.
class SleepingUserInterface : public testsupport::RecordingUserInterface {
public:
    SleepingUserInterface() { SleepThroughWaits = true; }
};


// The tests' fake Remote Desktop client (tests/support/fakeclient.cpp), named like the real
// one in `bin`: every start records, into a fresh folder below `record`, its pid, argv,
// environment, the profile's bytes and permissions while it exists, and all of its standard
// input; then it ends, or with `stays` it stays for a minute.
void WriteRecordingClient(const std::string& bin, const std::string& record, bool stays);
// The folders the fake client filled, oldest first.
std::vector<std::string> ClientRecords(const std::string& record);

// One run of the crash saver (crash_saver.cpp) with `arguments`, its standard error going to
// `errors`: it reports its progress a byte at a time, and is killed at a moment of the test's
// choosing.
struct Saver {
    pid_t Pid = -1;
    int Output = -1;
    std::string ErrorsFile;

    void Start(const std::vector<std::string>& arguments, const std::string& errors);
    // Reads one progress byte within `limit`; '\0' on end of output or time-out.
    char Next(std::chrono::milliseconds limit);
    // SIGKILL; true when the saver was still running (not ended on its own).
    bool Kill();
};

}  // namespace hardening
