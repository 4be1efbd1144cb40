#pragma once
// What the hardening tests share: private temporary folders (with the key folder, HOME and
// TMPDIR pointed into them), file snapshots, the command code's views without a toolkit, a
// user interface that records its boxes, fake Remote Desktop clients and child processes.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostcommands.h"
#include "recordingui.h"
#include "userinterface.h"

namespace hardening {

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0600);
bool Exists(const std::string& path);  // without following a link
mode_t ModeOf(const std::string& path);  // permission bits, following links
std::vector<std::string> FilesBelow(const std::string& folder);  // regular files, recursive
std::vector<std::string> NamesIn(const std::string& folder);     // sorted entry names

std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& text);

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

// A fresh folder below TMPDIR (or /tmp), removed with everything in it at the end.
class TempFolder {
public:
    explicit TempFolder(const std::string& label = "rdpbatch-hardening");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Every test runs in its own root: program/ (AppPath), home/ (HOME, and XDG_DATA_HOME below
// it, so the key folder is home/.local/share/rdpbatch), tmp/ (TMPDIR), bin/ (a PATH of its
// own) and record/ (what fake clients write), with no session bus. Restores the environment,
// umask and user interface afterwards.
class HardeningTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Program() const { return root_->Path() + "/program/"; }
    std::string Home() const { return root_->Path() + "/home"; }
    std::string DataHome() const { return Home() + "/.local/share"; }
    std::string KeyFolder() const { return DataHome() + "/rdpbatch"; }
    std::string Bin() const { return root_->Path() + "/bin"; }
    std::string Record() const { return root_->Path() + "/record"; }
    std::string Root() const { return root_->Path(); }
    std::string HostFile() const { return Program() + "rdp.dat"; }
    std::string Profile() const { return Program() + "temprdp.rdp"; }

    // The store started on Program() (StoreStartupIn), as the program starts.
    void StartStore();

    std::unique_ptr<TempFolder> root_;

private:
    std::map<std::string, std::string> savedEnvironment_;
    mode_t savedUmask_ = 022;
};

// Records the boxes the core and the commands show; waits sleep out their time, so the
// clients a connect starts get it.
class RecordingUserInterface : public testsupport::RecordingUserInterface {
public:
    RecordingUserInterface() { SleepThroughWaits = true; }
};

// The main window's list as plain data.
class TestMainView : public MainWindowView {
public:
    int SelectedRow() const override { return Selected; }
    void ClearRows() override { Rows.clear(); }
    void InsertRow(int row, const HostRow& text) override { Rows.insert(Rows.begin() + row, text); }
    void RemoveRow(int row) override { Rows.erase(Rows.begin() + row); }
    void SetRow(int row, const HostRow& text) override { Rows.at(static_cast<std::size_t>(row)) = text; }
    bool ConfirmDelete() override { return true; }
    std::vector<std::pair<std::u16string, std::u16string>> RowTexts() const;

    std::vector<HostRow> Rows;
    int Selected = -1;
};

// A host dialog as plain data; ShowModal returns at once, the test confirms or cancels.
class TestDialogView : public HostDialogView {
public:
    TestDialogView();
    std::u16string BoxText(EntryBox box) const override { return Boxes.at(box); }
    void SetBoxText(EntryBox box, const std::u16string& text) override { Boxes[box] = text; }
    int Selection() const override { return Chosen; }
    void SetSelection(int index) override { Chosen = index >= 0 && index < 5 ? index : -1; }
    void FocusBox(EntryBox box) override { Focused = box; }
    void ShowModal() override
    {
        Shown = true;
        Closed = false;
    }
    void Close() override { Closed = true; }
    void Fill(const std::u16string& name, const std::u16string& address, const std::u16string& port,
              const std::u16string& account, const std::u16string& password, int selection);

    std::map<EntryBox, std::u16string> Boxes;
    int Chosen = 0;
    EntryBox Focused = EntryBox::None;
    bool Shown = false;
    bool Closed = false;
};

// Writes an executable shell script `name` into `folder`.
void WriteScript(const std::string& folder, const std::string& name, const std::string& body);

// A fake Remote Desktop client (named like the real one) that records, into a fresh folder
// below `record`, its pid, argv, environment, the profile's bytes and permissions while it
// exists, and all of its standard input; then runs `then` (shell code, e.g. "exit 0" or
// "exec /bin/sleep 60").
void WriteRecordingClient(const std::string& bin, const std::string& record, const std::string& then);
// The folders the fake client filled, oldest first.
std::vector<std::string> ClientRecords(const std::string& record);

// Processes whose parent is this one and that have ended without being waited for.
std::vector<pid_t> ZombieChildren();
// The state letter in /proc/<pid>/stat ('\0' when the process is gone) and its parent.
char ProcessState(pid_t pid, pid_t* parent = nullptr);

// Polls `done` every 10 ms until it holds or `limit` passes; true when it held.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Ends a process this test started: SIGTERM, then SIGKILL after a bounded wait; reaps it
// when it is our child.
void StopProcess(pid_t pid);

// Runs `work` in a forked child and returns what it returned (the child's own process keeps
// per-process state such as the cached key away from the test).
std::string InChild(const std::function<std::string()>& work);

// A child process with its standard output and error collected.
struct Finished {
    bool Exited = false;   // false: still running at the limit (then it was stopped)
    int ExitCode = -1;
    std::string Output;
    std::string Errors;
};
Finished RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    std::chrono::milliseconds limit, uid_t runAs = static_cast<uid_t>(-1));

// The environment of this process as NAME=value texts, with `changes` applied (a value of
// "\x01" removes the name).
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& changes);

}  // namespace hardening
