/*
 * Runs a private D-Bus session for a test and keeps one keyring daemon on it. Start() writes a bus
 * configuration into a temporary folder, runs a shell under dbus-run-session, and polls until the
 * shell has reported its process ids and the bus address and the secrets name has an owner.
 * session_ comes from StartProcess, while shell_, daemon_ and address_ are read from the shell's
 * info file. Stop() goes the other way: daemon, shell, session, then the folder they were using.
 */
#include "keyringsession.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "filesystem.h"
#include "processes.h"
#include "waits.h"

namespace testsupport {

// Stopping first lets one object be started repeatedly. In the script, descriptor 4 carries the
// shell's standard input to the daemon, because sh gives a background command /dev/null as input
// otherwise.
bool KeyringSession::Start(const std::string& home, const std::string* password, std::string& why,
                           const std::string& display)
{
    Stop();
    const std::string runSession = SystemProgram("dbus-run-session");
    const std::string bus = SystemProgram("dbus-daemon");
    const std::string daemon = SystemProgram("gnome-keyring-daemon");
    // Kept in a member because Answering() runs it again on each poll.
    busCall_ = SystemProgram("dbus-send");
    if (runSession.empty() || bus.empty() || daemon.empty() || busCall_.empty()) {
        why = "dbus-run-session, dbus-daemon, gnome-keyring-daemon or dbus-send is not installed";
        return false;
    }
    // Below /tmp, whatever TMPDIR says: the bus's socket path must stay short.
    folder_ = std::make_unique<TempFolder>("rdpbatch-keyring", "/tmp");
    const std::string folder = folder_->Path().string();
    if (!WriteConfiguration(display, why)) {
        Stop();
        return false;
    }
    // The shell notes its pid, the daemon's and the bus address, then outlives the
    // daemon so that StopService() can take the keyring away and leave the bus.
    const std::string script =
        std::string("exec 4<&0\n") + "'" + daemon + "' --foreground --components=secrets" +
        (password ? " --unlock" : "") + " <&4 4<&- >'" + folder + "/daemon.log' 2>&1 &\n" +
        "exec 4<&-\n"
        "printf '%s %s %s\\n' \"$$\" \"$!\" \"$DBUS_SESSION_BUS_ADDRESS\" > '" + folder + "/info.new'\n"
        "mv '" + folder + "/info.new' '" + folder + "/info'\n"
        "wait \"$!\"\n"
        "exec sleep 3600\n";
    ProgramLaunch start;
    start.Arguments = {runSession, "--config-file=" + folder + "/session.conf", "--dbus-daemon=" + bus, "--",
                       "/bin/sh", "-c", script};
    // The system's programs only: a test may have pointed PATH at its fakes.
    start.Environment = EnvironmentWith({{"HOME", home.c_str()},
                                         {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                         {"XDG_DATA_HOME", nullptr},
                                         {"XDG_CONFIG_HOME", nullptr},
                                         {"XDG_CACHE_HOME", nullptr},
                                         {"XDG_RUNTIME_DIR", nullptr},
                                         {"DBUS_SESSION_BUS_ADDRESS", nullptr},
                                         {"DISPLAY", display.empty() ? nullptr : display.c_str()},
                                         {"WAYLAND_DISPLAY", nullptr}});
    // Close-on-exec keeps the write end out of the started programs; a copy held there would keep
    // the daemon from seeing the end of its input.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        why = "no pipe";
        Stop();
        return false;
    }
    const int busLog = ::open((folder + "/bus.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    start.Input = in[0];
    start.Output = busLog;
    start.Errors = busLog;
    session_ = StartProcess(start);
    ::close(in[0]);
    if (busLog >= 0)
        ::close(busLog);
    // The password's bytes go in without a newline. Closing the write end afterwards marks the end
    // of input, at once when there is no password.
    if (session_ > 0 && password)
        (void)WriteAll(in[1], password->data(), password->size());
    ::close(in[1]);
    if (session_ < 0) {
        why = "could not fork";
        Stop();
        return false;
    }

    // Kept apart from the wait's own result, because the wait also ends when the session has died.
    bool answering = false;
    WaitUntil(
        [&] {
            if (Ended())
                return true;
            // The info file is renamed into place, so a poll finds either no file or the complete
            // line. Without the file the address stays empty and the next poll reads again.
            if (address_.empty()) {
                std::istringstream info(ReadBytes(folder_->Path() / "info"));
                info >> shell_ >> daemon_ >> address_;
                return false;
            }
            answering = Answering();
            return answering;
        },
        std::chrono::seconds(15), std::chrono::milliseconds(20));
    if (answering)
        return true;
    // The logs lie in the temporary folder, so they are read before Stop() removes it.
    why = "the keyring did not come up: " + ReadBytes(folder_->Path() / "bus.log") +
          ReadBytes(folder_->Path() / "daemon.log");
    Stop();
    return false;
}

bool KeyringSession::WriteConfiguration(const std::string& display, std::string& why)
{
    const std::string folder = folder_->Path().string();
    std::string services;
    if (!display.empty()) {
        // A missing file reads as empty, which is how an absent prompter is noticed.
        const std::string prompter = ReadBytes("/usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service");
        if (prompter.empty()) {
            why = "the keyring's prompter (gcr) is not installed";
            return false;
        }
        // The one service file is copied because a servicedir entry offers every service in its
        // folder; naming the system's folder would let the bus start the others too.
        fs::create_directory(folder_->Path() / "services");
        WriteBytes(folder_->Path() / "services" / "org.gnome.keyring.SystemPrompter.service", prompter);
        services = "  <servicedir>" + folder + "/services</servicedir>\n";
    }
    // With unix:dir the bus picks the socket's name itself, so the address is known only from the
    // shell's info file.
    WriteBytes(folder_->Path() / "session.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n"
               "  <listen>unix:dir=" + folder + "</listen>\n"
               "  <auth>EXTERNAL</auth>\n" +
                   services +
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n</busconfig>\n");
    return true;
}

void KeyringSession::StopService()
{
    // Also keeps a daemon_ of -1 away from kill(), which would take it as every process the caller
    // may signal. SIGCONT goes first because a paused daemon would not act on SIGTERM.
    if (daemon_ <= 0)
        return;
    ::kill(daemon_, SIGCONT);
    ::kill(daemon_, SIGTERM);
    // The daemon is the shell's child and cannot be waited for here, so the bus is asked until the
    // name has no owner.
    WaitUntil([this] { return !Answering(); }, std::chrono::seconds(5), std::chrono::milliseconds(20));
    daemon_ = -1;
}

// The daemon keeps its name while stopped, and the bus itself answers NameHasOwner, so Answering()
// stays true during a pause.
void KeyringSession::Pause()
{
    ::kill(daemon_, SIGSTOP);
}

void KeyringSession::Resume()
{
    ::kill(daemon_, SIGCONT);
}

void KeyringSession::Stop()
{
    if (session_ > 0) {
        StopService();
        // Still -1 when Start() gave up before the info file was read.
        if (shell_ > 0)
            ::kill(shell_, SIGTERM);
        // dbus-run-session ends its bus when its command ends.
        if (!WaitUntil([this] { return Ended(); }, std::chrono::seconds(5))) {
            // The children are killed before their parent; once it is gone they have another
            // parent and ChildrenOf() would no longer list them.
            for (const pid_t child : ChildrenOf(session_))
                ::kill(child, SIGKILL);
            ::kill(session_, SIGKILL);
            ::waitpid(session_, nullptr, 0);
        }
    }
    // With the ids back at -1, a further Stop(), such as the destructor's, signals nothing.
    session_ = shell_ = daemon_ = -1;
    address_.clear();
    folder_.reset();
}

bool KeyringSession::Answering() const
{
    if (address_.empty())
        return false;
    const ProgramRun reply = RunProgram(
        {busCall_, "--bus=" + address_, "--print-reply", "--reply-timeout=2000", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
        {}, std::chrono::seconds(5));
    // A call that fails or runs out of time counts as not answering.
    return reply.Finished && reply.Output.find("boolean true") != std::string::npos;
}

bool KeyringSession::Ended()
{
    // This reaps the child, so its id is forgotten at once: the system may give the number to
    // another process, which Stop() would then signal.
    if (session_ > 0 && ::waitpid(session_, nullptr, WNOHANG) == session_) {
        session_ = -1;
        return true;
    }
    return session_ <= 0;
}

}  // namespace testsupport
