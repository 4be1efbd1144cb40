/*
 * Gives the tests a private place to work, ways to look at files and processes, and child
 * processes with collected results. The fixture's set-up creates a temporary root and points the
 * process environment into it, and its tear-down undoes this, so each SetUp needs its TearDown
 * before the next test. Environment, umask and working store belong to the whole process, which is
 * why work that would disturb them can be run in a forked child instead. File checks go through
 * snapshots taken before and after an action. Process checks read /proc and poll against a
 * deadline on the steady clock, so a hung child cannot block them forever.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pub.h"
#include "unicode.h"

extern char** environ;

namespace hardening {

// Copies the stream until its end instead of asking for the size first, because files below /proc
// report a size of 0 although they have content. An empty file gives an empty string; only a
// failed open throws.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The mode given to open is cut by the umask and applies only to a file that is created, so fchmod
// sets the exact bits afterwards, also on a file that was there before. Such a file is truncated
// in place and keeps its inode. When a write fails, the bytes written so far stay on disk.
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    std::size_t done = 0;
    // A write may take only part of the bytes, so the loop goes on from where the last one
    // stopped. Empty content skips it and leaves an empty file.
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
        }
        done += static_cast<std::size_t>(written);
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

bool Exists(const std::string& path)
{
    struct stat info;
    // A link whose target is missing still counts as existing, since lstat looks at the link
    // itself.
    return ::lstat(path.c_str(), &info) == 0;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    // The failure value can't be mistaken for real permissions, which are masked to 07777 and so
    // never have all bits set.
    if (::stat(path.c_str(), &info) != 0)
        return static_cast<mode_t>(-1);
    return info.st_mode & 07777;
}

std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // is_regular_file follows links, so the second check is what keeps links to files out. A
        // folder that can't be opened gives an empty list, not an exception.
        if (it->is_regular_file(error) && !it->is_symlink(error))
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    // A folder that is missing or can't be opened gives the same empty list as an empty one.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::u16string U16(const std::string& utf8)
{
    return Utf8ToUtf16(utf8);
}

std::string U8(const std::u16string& text)
{
    return Utf16ToUtf8(text);
}

bool Snapshot::operator==(const Snapshot& other) const
{
    // The change time catches a rewrite with identical bytes, because the kernel sets it and
    // ordinary calls can't put it back. Reading a file doesn't alter it, so taking a snapshot
    // doesn't spoil the next comparison. Two absent paths compare equal through their default
    // fields.
    return Present == other.Present && Mode == other.Mode && Inode == other.Inode &&
           Changed.tv_sec == other.Changed.tv_sec && Changed.tv_nsec == other.Changed.tv_nsec &&
           Content == other.Content;
}

Snapshot Take(const std::string& path)
{
    Snapshot snapshot;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return snapshot;
    snapshot.Present = true;
    snapshot.Mode = info.st_mode;
    snapshot.Inode = info.st_ino;
    snapshot.Changed = info.st_ctim;
    if (S_ISLNK(info.st_mode)) {
        std::vector<char> target(4096);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        // readlink adds no terminating zero, so the length it returns bounds the text. On failure
        // it returns -1, which becomes an empty target here.
        snapshot.Content = "link to " + std::string(target.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    } else if (S_ISDIR(info.st_mode)) {
        // Only the names directly inside the folder are recorded; a change within a file or a
        // deeper folder doesn't show here.
        for (const auto& name : NamesIn(path))
            snapshot.Content += name + "\n";
    } else {
        try {
            snapshot.Content = ReadFile(path);
        } catch (const std::exception&) {
            snapshot.Content = "(unreadable, " + std::to_string(info.st_size) + " bytes)";
        }
    }
    return snapshot;
}

std::ostream& operator<<(std::ostream& out, const Snapshot& snapshot)
{
    if (!snapshot.Present)
        return out << "(nothing)";
    // Mode holds the file type as well, so a regular file with 0600 prints as 100600. The switch
    // back to decimal keeps the inode, and later numbers on the same stream, out of octal.
    out << "mode " << std::oct << snapshot.Mode << std::dec << ", inode " << snapshot.Inode << ", "
        << snapshot.Content.size() << " bytes";
    if (snapshot.Content.size() < 80)
        out << " \"" << snapshot.Content << "\"";
    return out;
}

TempFolder::TempFolder(const std::string& label)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + label + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so after the call the pattern holds the real
    // path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // Anything a test made unreadable or read-only is opened up again first.
    for (std::filesystem::recursive_directory_iterator it(path_, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
        // The mode has to change before the iterator advances, because advancing is what opens the
        // folder to go down into it. Links are skipped since chmod would follow them and change a
        // folder outside this one.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
}

namespace {
// SetUp saves these and TearDown restores them. A variable that SetUp changes must be listed here,
// or its test value stays set for the tests that follow.
const char* const ManagedVariables[] = {"HOME",    "XDG_DATA_HOME", "TMPDIR",
                                        "PATH",    "DISPLAY",       "WAYLAND_DISPLAY",
                                        "DBUS_SESSION_BUS_ADDRESS"};
}

void HardeningTest::SetUp()
{
    for (const char* name : ManagedVariables) {
        if (const char* value = std::getenv(name))
            savedEnvironment_[name] = value;
    }
    // With this umask the folders made below with 0755 really get 0755, whatever the caller's
    // umask was.
    savedUmask_ = ::umask(022);
    // Created while TMPDIR still has the caller's value, so the root lies there; only afterwards
    // is TMPDIR pointed inside the root.
    root_ = std::make_unique<TempFolder>();
    ::chmod(Root().c_str(), 0755);
    for (const char* folder : {"program", "home", "tmp", "bin", "record"})
        ::mkdir((Root() + "/" + folder).c_str(), 0755);
    ::setenv("HOME", Home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
    ::setenv("TMPDIR", (Root() + "/tmp").c_str(), 1);
    ::setenv("PATH", Bin().c_str(), 1);
    // Without a display the launcher's bounded wait alone decides when the client is ready.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Nor a session bus: the key would otherwise go to the desktop's keyring of whoever runs
    // the tests. The keyring's own cases start a keyring of their own.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void HardeningTest::TearDown()
{
    SetUserInterface(nullptr);
    SetHostConnector(nullptr);
    // Shuts the store down while its folder still exists; the root is removed further below.
    if (HostLines)
        StoreShutdown();
    for (const char* name : ManagedVariables) {
        const auto saved = savedEnvironment_.find(name);
        // Not in the map means the variable was unset before the test. One that was set but empty
        // is in the map and comes back empty.
        if (saved == savedEnvironment_.end())
            ::unsetenv(name);
        else
            ::setenv(name, saved->second.c_str(), 1);
    }
    root_.reset();
    ::umask(savedUmask_);
}

void HardeningTest::StartStore()
{
    StoreStartupIn(U16(Program()));
}

std::vector<std::pair<std::u16string, std::u16string>> TestMainView::RowTexts() const
{
    std::vector<std::pair<std::u16string, std::u16string>> texts;
    for (const auto& row : Rows)
        texts.emplace_back(row.Caption, row.AddressText);
    return texts;
}

TestDialogView::TestDialogView()
{
    // Gives each of the five boxes an entry, because BoxText uses at(), which throws for a box
    // without one.
    Fill(u"A001", u"127.0.0.1", u"3389", u"Administrator", u"", 0);
}

void TestDialogView::Fill(const std::u16string& name, const std::u16string& address,
                          const std::u16string& port, const std::u16string& account,
                          const std::u16string& password, int selection)
{
    Boxes[EntryBox::Name] = name;
    Boxes[EntryBox::Address] = address;
    Boxes[EntryBox::Port] = port;
    Boxes[EntryBox::Account] = account;
    Boxes[EntryBox::Password] = password;
    // Stored as given, without the 0 to 4 range check that SetSelection makes.
    Chosen = selection;
}

void WriteScript(const std::string& folder, const std::string& name, const std::string& body)
{
    WriteFile(folder + "/" + name, "#!/bin/sh\n" + body + "\n", 0755);
}

void WriteRecordingClient(const std::string& bin, const std::string& record, const std::string& then)
{
    // Tools are called by absolute path because the fixture's PATH holds only the test's own bin
    // folder. The profile is copied before standard input is read, since that read lasts until the
    // writer closes its end. So "finished" appears only after the whole input has arrived, and
    // `then` runs after that.
    WriteScript(bin, "xfreerdp",
                "rec=$(/usr/bin/mktemp -d '" + record + "/client.XXXXXXXX') || exit 99\n"
                "/usr/bin/date +%s%N > \"$rec/started\"\n"
                "echo $$ > \"$rec/pid\"\n"
                "/usr/bin/cat /proc/$$/cmdline > \"$rec/argv\"\n"
                "/usr/bin/cat /proc/$$/environ > \"$rec/environ\"\n"
                "if [ -f \"$1\" ]; then\n"
                "  /usr/bin/cp \"$1\" \"$rec/profile\"\n"
                "  /usr/bin/stat -c %a \"$1\" > \"$rec/profile-mode\"\n"
                "fi\n"
                "/usr/bin/cat > \"$rec/stdin\"\n"
                "echo done > \"$rec/finished\"\n" +
                    then);
}

std::vector<std::string> ClientRecords(const std::string& record)
{
    std::vector<std::pair<std::string, std::string>> started;
    for (const auto& name : NamesIn(record)) {
        const std::string folder = record + "/" + name;
        std::string when;
        try {
            when = ReadFile(folder + "/started");
        } catch (const std::exception&) {
        }
        // Padding to equal length makes text order match number order. A start time of 19 digits
        // and a newline is 20 characters and gets four zeros in front. A record without a start
        // time becomes 24 zeros and sorts first.
        when.insert(0, 24 - std::min<std::size_t>(24, when.size()), '0');
        started.emplace_back(when, folder);
    }
    std::sort(started.begin(), started.end());
    std::vector<std::string> folders;
    for (const auto& entry : started)
        folders.push_back(entry.second);
    return folders;
}

char ProcessState(pid_t pid, pid_t* parent)
{
    std::string stat;
    try {
        stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception&) {
        return '\0';
    }
    // The program name stands in parentheses and may itself contain spaces or parentheses, so the
    // last one is searched for. From "42 (a) b) S 7" this leaves "S 7": state S, parent 7.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return '\0';
    std::istringstream rest(stat.substr(close + 2));
    char state = '\0';
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (parent)
        *parent = ppid;
    return state;
}

std::vector<pid_t> ZombieChildren()
{
    std::vector<pid_t> zombies;
    const pid_t self = ::getpid();
    for (const auto& name : NamesIn("/proc")) {
        // /proc also has entries that aren't processes; only names made of digits are process ids.
        // A process that ends during the walk gives '\0' and is passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        pid_t parent = 0;
        if (ProcessState(pid, &parent) == 'Z' && parent == self)
            zombies.push_back(pid);
    }
    return zombies;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the deadline, so the condition is checked at least once even with a limit
        // of zero, and once more after the last sleep.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void StopProcess(pid_t pid)
{
    // kill treats 0 as the caller's own process group and negative numbers as groups or all
    // processes, so these must not get through.
    if (pid <= 0)
        return;
    // For a child, waitpid both notices the end and reaps it. For another process waitpid fails
    // and /proc decides; a zombie counts as gone, because only its own parent can reap it.
    auto gone = [pid] {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        const char state = ProcessState(pid);
        return state == '\0' || state == 'Z';
    };
    ::kill(pid, SIGTERM);
    if (!WaitUntil(gone, std::chrono::seconds(3))) {
        ::kill(pid, SIGKILL);
        WaitUntil(gone, std::chrono::seconds(3));
    }
    ::waitpid(pid, nullptr, WNOHANG);
}

std::string InChild(const std::function<std::string()>& work)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string result;
        // An exception must not leave the child, which would otherwise go on running the test's
        // code as a second copy. It is returned as text, and _exit then ends the child without
        // running destructors or exit handlers, so the parent's temporary folder survives.
        try {
            result = work();
        } catch (const std::exception& error) {
            result = std::string("exception: ") + error.what();
        }
        std::size_t done = 0;
        while (done < result.size()) {
            const ssize_t written = ::write(pipeFds[1], result.data() + done, result.size() - done);
            if (written <= 0)
                break;
            done += static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // Reads to the end before waiting for the child: a result larger than the pipe's buffer would
    // otherwise block the child in write while the parent waited for it. The end is seen only
    // because the parent has closed its own copy of the write end.
    std::string result;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

// argv needs at least one entry, and the first must be a path, as execve doesn't search PATH. The
// child gets exactly the given environment. Exit code 126 means that switching to runAs failed,
// 127 that the program couldn't be started.
Finished RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    std::chrono::milliseconds limit, uid_t runAs)
{
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Built before the fork, so the child has nothing to allocate. The pointers refer to the
    // caller's strings, which outlive the call.
    std::vector<char*> args, env;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const auto& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (runAs != static_cast<uid_t>(-1)) {
            // Groups go first and the user last, because after setuid the process no longer has
            // the right to change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(runAs) != 0 || ::setuid(runAs) != 0)
                ::_exit(126);
        }
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);

    Finished finished;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool outOpen = true, errOpen = true;
    int status = 0;
    bool reaped = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!reaped && ::waitpid(child, &status, WNOHANG) == child)
            reaped = true;
        // Both conditions are needed: output can still be in the pipes after the child has ended,
        // and a child can close its output and run on. A descendant that keeps a pipe open holds
        // the loop until the limit.
        if (reaped && !outOpen && !errOpen)
            break;
        // poll ignores a negative descriptor, so a closed pipe no longer wakes it. The 20 ms
        // timeout makes the loop look again at the child and the deadline when no output comes.
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        ::poll(fds, 2, 20);
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0)
                (i == 0 ? finished.Output : finished.Errors).append(buffer, static_cast<std::size_t>(got));
            else
                (i == 0 ? outOpen : errOpen) = false;
        }
    }
    if (!reaped) {
        StopProcess(child);
    } else {
        finished.Exited = WIFEXITED(status);
        // A child ended by signal 9 gives ExitCode -9 and leaves Exited false. One stopped at the
        // limit keeps the defaults.
        finished.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    ::close(out[0]);
    ::close(err[0]);
    return finished;
}

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // Changed names are left out here and appended below, so each appears once. With A=1, B=1
        // and C=3, setting B to 2 and removing A gives C=3, B=2. An empty value is kept as
        // "NAME=".
        if (!changes.count(name))
            result.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value != "\x01")
            result.push_back(name + "=" + value);
    return result;
}

}  // namespace hardening
