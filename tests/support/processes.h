#pragma once
// Processes for the POSIX tests: programs started with an environment of the test's own and
// stopped by their pid, a piece of the test run in a forked child (as another user when a
// permission must really refuse), and what /proc says about processes. Every wait is bounded.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The unprivileged user root's tests drop to: root ignores file permissions.
constexpr uid_t Nobody = 65534;
constexpr uid_t SameUser = static_cast<uid_t>(-1);

// Changes to an environment: a name set to a value, or removed (nullptr).
using EnvironmentChanges = std::map<std::string, const char*>;
// This process's environment as NAME=value texts, with `changes` made.
std::vector<std::string> EnvironmentWith(const EnvironmentChanges& changes);

// The full path of a system program: looked up in the system's folders first and then on
// PATH (which a test may have pointed at its fakes); empty when there is none.
std::string SystemProgram(const std::string& name);

// How a process is started: its descriptors 0, 1 and 2 are the ones given (/dev/null for
// -1), and `HandOver` becomes its descriptor 3.
struct ProgramLaunch {
    std::vector<std::string> Arguments;  // the first: a path, or a name for SystemProgram
    std::vector<std::string> Environment;
    int Input = -1;
    int Output = -1;
    int Errors = -1;
    int HandOver = -1;
    uid_t RunAs = SameUser;
    bool OwnProcessGroup = false;
};
// The new process's pid; -1 when it could not be started.
pid_t StartProcess(const ProgramLaunch& start);

struct ProgramRun {
    bool Finished = false;  // ended within the limit; else it was stopped at the limit
    int ExitCode = -1;      // the exit status, or minus the signal that ended it
    std::string Output;     // standard output
    std::string Errors;     // standard error
};
// Runs a program to its end, with no input, for at most `limit`.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      std::chrono::milliseconds limit = std::chrono::seconds(10), uid_t runAs = SameUser);

// A program the test started and keeps running (a server, a display), its standard output
// and error going to a file; stopped by its pid when the object goes. Its own process group.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const std::filesystem::path& output, int handOver = -1);
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    void Stop();

private:
    pid_t pid_ = -1;
};

// A program the test talks to a line at a time: the test writes to its standard input and
// reads what it prints on its standard output (its errors go to a file). Stopped by its pid
// when the object goes.
class TalkingProcess {
public:
    TalkingProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   const std::filesystem::path& errors);
    ~TalkingProcess();
    TalkingProcess(const TalkingProcess&) = delete;
    TalkingProcess& operator=(const TalkingProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    bool Send(const std::string& line);  // a line break is added
    // The next line it prints, without its line break, within `bound`; empty when none came.
    std::string ReadLine(std::chrono::milliseconds bound);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

// A piece of the test run in a forked child: it has a process of its own (per-process state
// such as a cached key stays there), and with `unprivileged` it drops to Nobody first when
// the tests run as root. Its result is the text `work` returns ("exception: ..." for one it
// throws). A child that does not finish within 20 seconds is killed.
struct Child {
    pid_t Pid = -1;
    int Output = -1;  // the read end of the pipe the child writes its result to
};
Child StartChild(const std::function<std::string()>& work, bool unprivileged = false);
std::string FinishChild(const Child& child, std::chrono::seconds bound = std::chrono::seconds(20));
std::string RunInChild(const std::function<std::string()>& work, bool unprivileged = false);
// Runs `work` in `count` children that all start it at the same moment, once every one of
// them has been forked; their results, in order.
// `bound`: how long each child may take once the one before it finished.
std::vector<std::string> RunTogetherInChildren(int count, const std::function<std::string()>& work,
                                               std::chrono::seconds bound = std::chrono::seconds(20));

// The state letter in /proc/<pid>/stat ('\0' when the process is gone), and its parent.
char ProcessState(pid_t pid, pid_t* parent = nullptr);
// Running and not a zombie: processes the tests start may outlive their parent and be reaped
// by init, so a zombie counts as gone.
bool ProcessRunning(pid_t pid);
std::vector<pid_t> ChildrenOf(pid_t parent);
// A signal set of a running process as /proc/<pid>/status shows it ("SigBlk" the blocked ones,
// "SigIgn" the ignored ones), signal n as bit n - 1; all bits set when it cannot be read.
unsigned long long SignalSet(pid_t pid, const std::string& field);
// This process's children that have ended without being waited for.
std::vector<pid_t> ZombieChildren();
// Processes (other than this one) whose command line holds `needle`.
std::vector<pid_t> ProcessesWith(const std::string& needle);
// Ends a process: SIGTERM, then SIGKILL after a bounded wait; reaped when it is our child.
// False when it is still there.
bool StopProcess(pid_t pid);

}  // namespace testsupport
