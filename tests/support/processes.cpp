/*
 * Starts programs and forked pieces of work, gathers what they print through pipes, stops them and
 * reads their state from /proc. Program launches meet in StartProcess; its callers make the
 * descriptors, pass them in a ProgramLaunch and then close their own copies of the child's ends.
 * The waits repeat short polls inside WaitUntil, and stopping goes through StopProcess, which asks
 * Gone and so /proc. A started Child must go to FinishChild once, which closes its pipe and reaps
 * it.
 */
#include "processes.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ios>
#include <sstream>
#include <stdexcept>

#include "files.h"
#include "filesystem.h"
#include "waits.h"

extern char** environ;

namespace testsupport {

namespace {

// The null-terminated array execve takes. The pointers lead into `texts`, which must stay alive
// and unchanged while the array is used.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Reads what is there on `fd` into `into`; false at its end (or on an error).
bool ReadSome(int fd, std::string& into)
{
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (got <= 0)
        return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// A file of /proc/<pid>/; empty when the process is not there, also when it is reaped while the
// file is read (the read then fails with ESRCH, which the stream reports by throwing).
std::string ProcessFile(pid_t pid, const char* name)
{
    try {
        return ReadBytes("/proc/" + std::to_string(pid) + "/" + name);
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// Two close-on-exec pipes, or none: false when either cannot be made.
bool TwoPipes(int (&first)[2], int (&second)[2])
{
    // Close-on-exec keeps these ends out of programs started later, where a stray write end would
    // hold off the end of the stream.
    if (::pipe2(first, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(second, O_CLOEXEC) != 0) {
        ::close(first[0]);
        ::close(first[1]);
        return false;
    }
    return true;
}

// Whether `pid` has gone: reaped here when it is our child, or no longer running.
bool Gone(pid_t pid)
{
    // waitpid gives `pid` just once, for a child of ours that has ended. For a process that is not
    // our child, or one already reaped, it fails and /proc decides.
    return ::waitpid(pid, nullptr, WNOHANG) == pid || !ProcessRunning(pid);
}

bool IsNumber(const std::string& name)
{
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<pid_t> AllProcesses()
{
    std::vector<pid_t> pids;
    for (const std::string& name : NamesIn("/proc"))
        if (IsNumber(name))
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    return pids;
}

}  // namespace

std::vector<std::string> EnvironmentWith(const EnvironmentChanges& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // For "PATH=/bin" the '=' is at 4 and the name is "PATH". A changed name is dropped here
        // even when it gets a new value, so the loop below does not add a second entry.
        if (changes.count(text.substr(0, text.find('='))) == 0)
            result.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            result.push_back(name + "=" + value);
    return result;
}

std::string SystemProgram(const std::string& name)
{
    std::string folders = "/usr/bin:/bin:/usr/local/bin";
    if (const char* path = std::getenv("PATH"))
        folders += std::string(":") + path;
    std::istringstream list(folders);
    std::string folder;
    while (std::getline(list, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

// Forks and lets the child become the program. The child does not return from here: it ends with
// 126 when the user cannot be changed and with 127 when execve fails. So a program that cannot be
// executed still gives a pid, and the failure shows in its exit status.
pid_t StartProcess(const ProgramLaunch& start)
{
    if (start.Arguments.empty())
        return -1;
    // Everything the child needs is made before the fork: between fork and exec only
    // async-signal-safe calls.
    std::vector<std::string> arguments = start.Arguments;
    // execve does not search PATH, so a bare name is resolved here. One that is not found stays as
    // it is.
    if (arguments[0].find('/') == std::string::npos) {
        const std::string found = SystemProgram(arguments[0]);
        if (!found.empty())
            arguments[0] = found;
    }
    std::vector<std::string> environment = start.Environment;
    const std::vector<char*> argv = Pointers(arguments);
    const std::vector<char*> envp = Pointers(environment);

    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (start.OwnProcessGroup)
        ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(start.Input >= 0 ? start.Input : null, 0);
    ::dup2(start.Output >= 0 ? start.Output : null, 1);
    ::dup2(start.Errors >= 0 ? start.Errors : null, 2);
    // dup2 from 3 to 3 would do nothing and leave close-on-exec set, so the flag is cleared by
    // hand.
    if (start.HandOver == 3)
        ::fcntl(3, F_SETFD, 0);
    else if (start.HandOver >= 0)
        ::dup2(start.HandOver, 3);
    // The order matters: once setuid has given up root, changing the groups would be refused. The
    // same number serves as user and group.
    if (start.RunAs != SameUser &&
        (::setgroups(0, nullptr) != 0 || ::setgid(start.RunAs) != 0 || ::setuid(start.RunAs) != 0))
        ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      std::chrono::milliseconds limit, uid_t runAs)
{
    int out[2], err[2];
    if (!TwoPipes(out, err))
        throw std::runtime_error("pipe failed");
    ProgramLaunch start;
    start.Arguments = arguments;
    start.Environment = environment;
    start.Output = out[1];
    start.Errors = err[1];
    start.RunAs = runAs;
    // The write ends are closed right after the start: while the test holds a copy, the reads
    // below would not see the end.
    const pid_t pid = StartProcess(start);
    ::close(out[1]);
    ::close(err[1]);

    ProgramRun run;
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    // Both streams are read to their end and the program is waited for, within the one limit.
    bool outOpen = true, errOpen = true, reaped = false;
    int status = 0;
    WaitUntil(
        [&] {
            // Both pipes are watched together: a program blocks when it fills one that nobody
            // reads.
            if (outOpen || errOpen) {
                pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
                if (::poll(fds, 2, 20) > 0) {
                    // Looks for any event, not just POLLIN: once the writer has closed, poll may
                    // report POLLHUP alone, and the read finds the end.
                    if (fds[0].revents)
                        outOpen = ReadSome(out[0], run.Output);
                    if (fds[1].revents)
                        errOpen = ReadSome(err[0], run.Errors);
                }
            }
            reaped = reaped || ::waitpid(pid, &status, WNOHANG) == pid;
            return reaped && !outOpen && !errOpen;
        },
        limit, std::chrono::milliseconds(1));
    ::close(out[0]);
    ::close(err[0]);
    // Goes by `reaped`, not by the wait's result: a program that ended while a descendant holds a
    // stream open counts as finished, with the output read so far.
    if (!reaped) {
        StopProcess(pid);
        return run;
    }
    run.Finished = true;
    // An exit with 3 gives 3, an end by SIGKILL gives -9.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return run;
}

// Both streams go to one open file and share its write position, so neither overwrites the other.
// When the file cannot be opened, StartProcess gets -1 and uses /dev/null.
ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                           const std::filesystem::path& output, int handOver)
{
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ProgramLaunch start;
    start.Arguments = arguments;
    start.Environment = environment;
    start.Output = out;
    start.Errors = out;
    start.HandOver = handOver;
    start.OwnProcessGroup = true;
    pid_ = StartProcess(start);
    if (out >= 0)
        ::close(out);
}

bool ChildProcess::Running()
{
    // Reaping lets the system use the number again, so it is forgotten at once; a later Stop could
    // otherwise signal another process.
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_)
        pid_ = -1;
    return pid_ > 0;
}

void ChildProcess::Stop()
{
    if (pid_ > 0)
        StopProcess(pid_);
    pid_ = -1;
}

TalkingProcess::TalkingProcess(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment, const std::filesystem::path& errors)
{
    int in[2], out[2];
    if (!TwoPipes(in, out))
        return;
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ProgramLaunch start;
    start.Arguments = arguments;
    start.Environment = environment;
    start.Input = in[0];
    start.Output = out[1];
    start.Errors = err;
    start.OwnProcessGroup = true;
    pid_ = StartProcess(start);
    ::close(in[0]);
    ::close(out[1]);
    if (err >= 0)
        ::close(err);
    input_ = in[1];
    output_ = out[0];
}

TalkingProcess::~TalkingProcess()
{
    if (input_ >= 0)
        ::close(input_);
    if (output_ >= 0)
        ::close(output_);
    if (pid_ > 0)
        StopProcess(pid_);
}

bool TalkingProcess::Send(const std::string& line)
{
    const std::string text = line + "\n";
    // A program that has ended must not end the test with SIGPIPE.
    const auto old = ::signal(SIGPIPE, SIG_IGN);
    // A partly written line counts as not sent.
    const bool sent = input_ >= 0 && ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::signal(SIGPIPE, old);
    return sent;
}

// A read may bring several lines, so what follows the first line break waits in pending_ for the
// next call: from "a\nb" this returns "a" and keeps "b".
std::string TalkingProcess::ReadLine(std::chrono::milliseconds bound)
{
    bool open = output_ >= 0;
    WaitUntil(
        [&] {
            if (pending_.find('\n') != std::string::npos || !open)
                return true;
            pollfd ready = {output_, POLLIN, 0};
            if (::poll(&ready, 1, 20) > 0)
                open = ReadSome(output_, pending_);
            return pending_.find('\n') != std::string::npos;
        },
        bound, std::chrono::milliseconds(1));
    const std::size_t end = pending_.find('\n');
    // Text without its line break stays in pending_ for a later call. The caller cannot tell this
    // result from an empty line.
    if (end == std::string::npos)
        return std::string();
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
}

// Forks without executing another program: `work` runs on the child's copy of the test's memory.
// The child leaves by _exit, which runs no exit handlers and does not flush buffers copied from
// the parent.
Child StartChild(const std::function<std::string()>& work, bool unprivileged)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Child{};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return Child{};
    }
    if (pid == 0) {
        ::close(ends[0]);
        std::string result;
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)) {
            result = "could not drop privileges";
        } else {
            // An exception that left here would carry the child up into its copy of the test's
            // callers.
            try {
                result = work();
            } catch (const std::exception& error) {
                result = std::string("exception: ") + error.what();
            }
        }
        (void)WriteAll(ends[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    return Child{pid, ends[0]};
}

std::string FinishChild(const Child& child, std::chrono::seconds bound)
{
    if (child.Pid < 0)
        return "could not start the child";
    std::string result;
    bool open = true;
    const bool finished = WaitUntil(
        [&] {
            // The stream is read to its end before the reaping: a result larger than the pipe's
            // buffer blocks the child until it is read.
            if (open) {
                pollfd readable{child.Output, POLLIN, 0};
                if (::poll(&readable, 1, 20) > 0)
                    open = ReadSome(child.Output, result);
                return false;
            }
            return ::waitpid(child.Pid, nullptr, WNOHANG) == child.Pid;
        },
        bound, std::chrono::milliseconds(1));
    ::close(child.Output);
    if (!finished) {
        ::kill(child.Pid, SIGKILL);
        ::waitpid(child.Pid, nullptr, 0);
        return "child did not finish";
    }
    return result;
}

std::string RunInChild(const std::function<std::string()>& work, bool unprivileged)
{
    return FinishChild(StartChild(work, unprivileged));
}

std::vector<std::string> RunTogetherInChildren(int count, const std::function<std::string()>& work,
                                               std::chrono::seconds bound)
{
    // The children wait at a pipe that gives them its end of input once the parent has closed
    // its write end.
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0)
        return std::vector<std::string>(static_cast<std::size_t>(count), "no pipe");
    std::vector<Child> children;
    // Each child inherits the gate's write end and must close it itself: read returns 0 once no
    // process holds a copy, so one left open would keep them waiting.
    for (int i = 0; i < count; ++i)
        children.push_back(StartChild([&] {
            ::close(gate[1]);
            char byte;
            const ssize_t ended = ::read(gate[0], &byte, 1);  // 0 once the gate opens
            (void)ended;
            return work();
        }));
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<std::string> results;
    for (const Child& child : children)
        results.push_back(FinishChild(child, bound));
    return results;
}

char ProcessState(pid_t pid, pid_t* parent)
{
    if (pid <= 0)
        return '\0';
    const std::string stat = ProcessFile(pid, "stat");
    // The command name in parentheses may hold anything: the fields start after the last ')'.
    const std::size_t close = stat.rfind(')');
    // In "42 (sh) S 7" the last ')' is at 6, so the fields start at 8: state S, parent 7. This
    // early return leaves `*parent` untouched.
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

bool ProcessRunning(pid_t pid)
{
    const char state = ProcessState(pid);
    return state != '\0' && state != 'Z';
}

unsigned long long SignalSet(pid_t pid, const std::string& field)
{
    const std::string status = ProcessFile(pid, "status");
    // The line break, colon and tab keep the name from matching inside another and add 3 to its
    // length. Then come 16 hex digits: 0000000000001000 is bit 12, signal 13 (SIGPIPE).
    const std::size_t at = status.find("\n" + field + ":\t");
    if (at == std::string::npos)
        return ~0ull;
    return std::stoull(status.substr(at + field.size() + 3, 16), nullptr, 16);
}

std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    for (const pid_t pid : AllProcesses()) {
        pid_t itsParent = 0;
        if (ProcessState(pid, &itsParent) != '\0' && itsParent == parent)
            children.push_back(pid);
    }
    return children;
}

std::vector<pid_t> ZombieChildren()
{
    std::vector<pid_t> zombies;
    for (const pid_t pid : ChildrenOf(::getpid()))
        if (ProcessState(pid) == 'Z')
            zombies.push_back(pid);
    return zombies;
}

std::vector<pid_t> ProcessesWith(const std::string& needle)
{
    std::vector<pid_t> found;
    // Null bytes separate the arguments in cmdline, so a needle with a space does not match across
    // two of them.
    for (const pid_t pid : AllProcesses())
        if (pid != ::getpid() && ProcessRunning(pid) &&
            ProcessFile(pid, "cmdline").find(needle) != std::string::npos)
            found.push_back(pid);
    return found;
}

bool StopProcess(pid_t pid)
{
    // kill takes 0 and negative numbers as process groups, or as every process it may signal, so
    // they stop here.
    if (pid <= 0)
        return true;
    // Gone can see a child turn zombie between its waitpid and its look at /proc, and then says
    // true without reaping it; the waitpid at the end makes up for that.
    if (!Gone(pid)) {
        ::kill(pid, SIGTERM);
        if (!WaitUntil([pid] { return Gone(pid); }, std::chrono::seconds(5))) {
            ::kill(pid, SIGKILL);
            if (!WaitUntil([pid] { return Gone(pid); }, std::chrono::seconds(5)))
                return false;
        }
    }
    ::waitpid(pid, nullptr, WNOHANG);  // a zombie child of ours
    return true;
}

}  // namespace testsupport
