/*
 * Gives each hardening test its own root folder and environment, captures the state of paths for
 * before-and-after comparison, and runs fake clients and a crash saver as separate processes.
 * SetUp must come before the path helpers, StartStore or a client launch, since they depend on its
 * folders and variables. Clients leave their results in the record folder, which ClientRecords
 * reads back.
 */
#include "hardeningtest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "environment.h"
#include "pub.h"

namespace hardening {

using namespace testsupport;

// Access time is left out, so merely reading a path makes no difference. Two snapshots of a
// missing path are equal because both keep their defaults.
bool Snapshot::operator==(const Snapshot& other) const
{
    return Present == other.Present && Mode == other.Mode && Inode == other.Inode &&
           Changed.tv_sec == other.Changed.tv_sec && Changed.tv_nsec == other.Changed.tv_nsec &&
           Content == other.Content;
}

Snapshot Take(const std::string& path)
{
    Snapshot snapshot;
    struct stat info;
    // lstat describes a link itself, so a dangling link counts as present and a link to a folder
    // is not listed.
    if (::lstat(path.c_str(), &info) != 0)
        return snapshot;
    snapshot.Present = true;
    snapshot.Mode = info.st_mode;
    snapshot.Inode = info.st_ino;
    snapshot.Changed = info.st_ctim;
    if (S_ISLNK(info.st_mode)) {
        std::vector<char> target(4096);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        snapshot.Content = "link to " + std::string(target.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    } else if (S_ISDIR(info.st_mode)) {
        for (const auto& name : NamesIn(path))
            snapshot.Content += name + "\n";
    } else {
        snapshot.Content = ReadBytes(path);
        // Keeps a file that yields no bytes apart from an empty one: a size of 40 with nothing
        // read gives "(unreadable, 40 bytes)".
        if (snapshot.Content.empty() && info.st_size > 0)
            snapshot.Content = "(unreadable, " + std::to_string(info.st_size) + " bytes)";
    }
    return snapshot;
}

std::ostream& operator<<(std::ostream& out, const Snapshot& snapshot)
{
    if (!snapshot.Present)
        return out << "(nothing)";
    out << "mode " << std::oct << snapshot.Mode << std::dec << ", inode " << snapshot.Inode << ", "
        << snapshot.Content.size() << " bytes";
    if (snapshot.Content.size() < 80)
        out << " \"" << snapshot.Content << "\"";
    return out;
}

void HardeningTest::SetUp()
{
    savedUmask_ = ::umask(022);
    root_ = std::make_unique<TempFolder>("rdpbatch-hardening");
    ::chmod(Root().c_str(), 0755);
    for (const char* folder : {"program", "home", "tmp", "bin", "record"})
        ::mkdir((Root() + "/" + folder).c_str(), 0755);
    // The table below holds bare pointers, so these strings need names that outlive it; pointers
    // into the helpers' temporaries would dangle.
    const std::string home = Home(), dataHome = DataHome(), tmp = Root() + "/tmp", bin = Bin();
    const std::pair<const char*, const char*> variables[] = {
        {"HOME", home.c_str()},
        {"XDG_DATA_HOME", dataHome.c_str()},
        {"TMPDIR", tmp.c_str()},
        {"PATH", bin.c_str()},
        // Without a display the launcher's bounded wait alone decides when the client is ready.
        {"DISPLAY", nullptr},
        {"WAYLAND_DISPLAY", nullptr},
        // Nor a session bus: the key would otherwise go to the desktop's keyring of whoever
        // runs the tests. The keyring's own cases start a keyring of their own.
        {"DBUS_SESSION_BUS_ADDRESS", nullptr},
        // The fake client's (WriteRecordingClient), so that they are restored after the test.
        {"FAKECLIENT_RECORD", nullptr},
        {"FAKECLIENT_EACH", nullptr},
        {"FAKECLIENT_MODE", nullptr},
    };
    for (const auto& [name, value] : variables)
        environment_.push_back(std::make_unique<ScopedEnvironment>(name, value));
}

void HardeningTest::TearDown()
{
    // A derived fixture's interface object is destroyed after TearDown, so it is unhooked while it
    // still exists.
    SetUserInterface(nullptr);
    SetHostConnector(nullptr);
    if (HostLines)
        StoreShutdown();
    environment_.clear();
    root_.reset();
    ::umask(savedUmask_);
}

void HardeningTest::StartStore()
{
    StoreStartupIn(U16(Program()));
}

void WriteRecordingClient(const std::string& bin, const std::string& record, bool stays)
{
    // Removing a missing name is no error, but create_symlink throws on an existing one, so this
    // allows repeated calls in one test.
    std::filesystem::remove(bin + "/xfreerdp");
    std::filesystem::create_symlink(FAKECLIENT_PATH, bin + "/xfreerdp");
    SetEnvironment("FAKECLIENT_RECORD", record);
    SetEnvironment("FAKECLIENT_EACH", "1");
    SetEnvironment("FAKECLIENT_MODE", stays ? "stay" : "exit");
}

std::vector<std::string> ClientRecords(const std::string& record)
{
    std::vector<std::pair<std::string, std::string>> started;
    for (const auto& name : NamesIn(record)) {
        const std::string folder = record + "/" + name;
        std::string when = ReadBytes(folder + "/started");
        // The sort compares text, so zeros pad each value to 24 characters: unpadded, "1200" would
        // come before "950". The min keeps the unsigned subtraction from wrapping on longer text.
        when.insert(0, 24 - std::min<std::size_t>(24, when.size()), '0');
        started.emplace_back(when, folder);
    }
    std::sort(started.begin(), started.end());
    std::vector<std::string> folders;
    for (const auto& entry : started)
        folders.push_back(entry.second);
    return folders;
}

void Saver::Start(const std::vector<std::string>& arguments, const std::string& errors)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ErrorsFile = errors;
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ProgramLaunch start;
    start.Arguments = {CRASH_SAVER_PATH};
    start.Arguments.insert(start.Arguments.end(), arguments.begin(), arguments.end());
    start.Environment = EnvironmentWith({});
    start.Output = pipeFds[1];
    start.Errors = err;
    // This process must then close its own write end, or Next would wait out its limit after the
    // saver ended instead of seeing end of output.
    Pid = StartProcess(start);
    ::close(pipeFds[1]);
    if (err >= 0)
        ::close(err);
    Output = pipeFds[0];
}

char Saver::Next(std::chrono::milliseconds limit)
{
    pollfd fd = {Output, POLLIN, 0};
    // A closed pipe also wakes poll; read then returns 0, which becomes '\0' below.
    if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0)
        return '\0';
    char c = '\0';
    return ::read(Output, &c, 1) == 1 ? c : '\0';
}

// An ended saver stays waitable until reaped, so the wait status, not the result of kill, decides
// the answer. Call once, after Start has set Pid: kill with -1 signals every process this user may
// signal.
bool Saver::Kill()
{
    ::kill(Pid, SIGKILL);
    int status = 0;
    ::waitpid(Pid, &status, 0);
    ::close(Output);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace hardening
