// The Linux edition's side of a connect: FreeRDP's xfreerdp stands in for mstsc, which brings its
// own dialogs for credentials, certificates and failures. xfreerdp has none that a program can
// use, so the program asks for a missing password before the start, follows every client it
// starts from the message loop, and when one ends turns its exit status and its last words into
// what mstsc would have shown: a failure naming the host, the password prompt again, or the
// certificate question.

#include "client_freerdp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <csignal>

#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "certificateprobe.h"
#include "codepage.h"
#include "freerdp.h"
#include "launcher.h"
#include "process_posix.h"
#include "securewipe.h"
#include "unicode.h"
#include "userinterface.h"

namespace {

// Enough of the client's output for its last error and its certificate details.
constexpr std::size_t OutputTail = 64 * 1024;

std::chrono::milliseconds ConnectBound{30000};

struct FollowedClient {
    FollowedProcess Process;
    FreeRdpClient Client{};
    ClientConnect Connect;  // for a retry: the host and the password the client was given
    ClientRetry Again;      // how the connect road makes that retry
    std::string Output;
    int ConnectTimer = -1;  // a timerfd, readable once the connect bound has passed
    bool TimedOut = false;
    bool Ending = false;
};

void StopConnectTimer(FollowedClient& followed)
{
    if (followed.ConnectTimer < 0)
        return;
    CurrentUserInterface().StopWatching(followed.ConnectTimer);
    ::close(followed.ConnectTimer);
    followed.ConnectTimer = -1;
}

// Stops watching the client and closes what it handed over; the client itself is left alone.
void StopFollowing(FollowedClient& followed)
{
    UserInterface& ui = CurrentUserInterface();
    if (followed.Process.EndFd >= 0)
        ui.StopWatching(followed.Process.EndFd);
    ui.StopWatching(followed.Process.OutputFd);
    StopConnectTimer(followed);
    CloseFollowedProcess(followed.Process);
    WipeText(followed.Output);
}

std::vector<std::unique_ptr<FollowedClient>> Followed;
// Ended clients whose end is still to be acted on; StopFollowingClients starts a new round.
std::size_t EndsPending = 0;
unsigned FollowingRound = 0;

void OutputReady(FollowedClient* followed);
void ClientEnded(FollowedClient* followed);
void ConnectBoundPassed(FollowedClient* followed);

// Watches the client's output and end, and arms the connect bound; false when any of it fails.
bool Follow(FollowedClient* followed)
{
    UserInterface& ui = CurrentUserInterface();
    if (!ui.WatchDescriptor(followed->Process.OutputFd, [followed] { OutputReady(followed); }))
        return false;
    if (followed->Process.EndFd >= 0 &&
        !ui.WatchDescriptor(followed->Process.EndFd, [followed] { ClientEnded(followed); }))
        return false;
    followed->ConnectTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (followed->ConnectTimer < 0)
        return false;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ConnectBound.count() / 1000);
    when.it_value.tv_nsec = static_cast<long>(ConnectBound.count() % 1000) * 1000000L;
    return ::timerfd_settime(followed->ConnectTimer, 0, &when, nullptr) == 0 &&
           ui.WatchDescriptor(followed->ConnectTimer, [followed] { ConnectBoundPassed(followed); });
}

std::u16string HostText(const ClientConnect& connect)
{
    return connect.Host.Address + u":" + connect.Host.Port;
}

std::u16string MissingClientText()
{
    const std::u16string package = FreeRdpPackage();
    return u"找不到远程桌面客户端（xfreerdp3 或 xfreerdp）。请先安装软件包 " + package +
           u"，例如：sudo apt install " + package;
}

// The system's text for `error`, in the user's language where the system has it.
std::u16string SystemReason(int error)
{
    return AnsiToUtf16(std::strerror(error));
}

// Why the client `program` did not start: the advice to install it when it is not there, else
// the connect's failure with the system's reason (no right to run it, no memory, no more
// processes, a file that is no program, a script whose interpreter is missing).
std::u16string StartFailureText(const ClientConnect& connect, const char* program, int error)
{
    if (!program || (error == ENOENT && FindProgram(program).empty()))
        return MissingClientText();
    return u"无法连接到远程计算机 " + HostText(connect) + u"。\n远程桌面客户端 " + Utf8ToUtf16(program) +
           u" 无法启动：" + SystemReason(error);
}

// Keeps the output's last OutputTail bytes, cut at a line's start.
void KeepTail(std::string& output)
{
    if (output.size() <= OutputTail)
        return;
    std::size_t cut = output.size() - OutputTail;
    const std::size_t lineStart = output.find('\n', cut);
    if (lineStart != std::string::npos)
        cut = lineStart + 1;
    output.erase(0, cut);
}

void ReadOutput(FollowedClient& followed, bool& atEnd)
{
    atEnd = false;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(followed.Process.OutputFd, buffer, sizeof buffer);
        if (got > 0) {
            followed.Output.append(buffer, static_cast<std::size_t>(got));
            KeepTail(followed.Output);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        atEnd = got == 0;
        break;
    }
}

void HandleEnd(const ClientEnd& end, const FreeRdpClient& client, const ClientConnect& connect,
               const ClientRetry& again)
{
    UserInterface& ui = CurrentUserInterface();
    switch (end.What) {
    case ClientEnd::Kind::Quiet:
        return;
    case ClientEnd::Kind::Failure:
        ui.ShowMessage(end.Message);
        return;
    case ClientEnd::Kind::CredentialsRefused: {
        std::u16string typed;
        if (!ui.AskPassword(HostText(connect), connect.Host.Account, end.Message, typed)) {
            WipeText(typed);
            return;
        }
        ClientConnect retry = connect;
        WipeText(retry.ClientPassword);
        retry.ClientPassword = std::move(typed);
        retry.PasswordTyped = true;
        again(retry);
        return;
    }
    case ClientEnd::Kind::UnknownCertificate: {
        if (!ui.AskTrustCertificate(end.Presented))
            return;
        std::string pem;
        if (client.Major >= 3) {
            // FreeRDP 3 remembers the certificate itself, which it does not print: read it from
            // the server, and take it only when it is the one the user has just accepted.
            pem = FetchServerCertificate(Utf16ToUtf8(end.Presented.Host),
                                         Utf16ToUtf8(end.Presented.Port),
                                         Utf16ToUtf8(end.Presented.Fingerprint));
        }
        if (!RememberCertificate(client, end.Presented, pem)) {
            ui.ShowMessage(u"无法记住远程计算机 " + HostText(connect) +
                           u" 的证书，未连接。请检查 ~/.config/freerdp 文件夹是否可写，或稍后重试。");
            return;
        }
        ClientConnect retry = connect;
        again(retry);
        return;
    }
    case ClientEnd::Kind::ChangedCertificate:
        ui.ShowCertificateChanged(end.Remembered, end.Presented);
        return;
    }
}

// The client has ended: reap it, forget it, and tell the user what its end means.
void ClientEnded(FollowedClient* followed)
{
    if (followed->Ending)
        return;
    followed->Ending = true;
    UserInterface& ui = CurrentUserInterface();
    if (followed->Process.EndFd >= 0)
        ui.StopWatching(followed->Process.EndFd);
    ui.StopWatching(followed->Process.OutputFd);
    StopConnectTimer(*followed);
    bool atEnd = false;
    ReadOutput(*followed, atEnd);
    int status = 0;
    while (::waitpid(followed->Process.Pid, &status, 0) < 0 && errno == EINTR) {
    }

    // Out of the list before anything is shown: a retry started from a box adds its own entry.
    const auto at = std::find_if(Followed.begin(), Followed.end(),
                                 [followed](const auto& entry) { return entry.get() == followed; });
    if (at == Followed.end())
        return;
    std::unique_ptr<FollowedClient> ended = std::move(*at);
    Followed.erase(at);
    CloseFollowedProcess(ended->Process);
    ClientEnd end = ReadClientEnd(status, ended->Output, HostText(ended->Connect));
    if (ended->TimedOut && end.What == ClientEnd::Kind::Quiet) {
        end.What = ClientEnd::Kind::Failure;
        end.Message = u"无法连接到远程计算机 " + HostText(ended->Connect) + u"。\n远程计算机在 " +
                      Utf8ToUtf16(std::to_string(ConnectBound.count() / 1000)) +
                      u" 秒内没有响应，连接已取消。";
    }
    WipeText(ended->Output);
    // What the end means (a box, a prompt, the certificate read, a retry) is acted on from the
    // message loop, after this watch's callback has returned; the connect (with its password)
    // goes along and is wiped when that is done.
    // Until then the client counts as followed. Ends left when the program stops following are
    // dropped.
    std::shared_ptr<FollowedClient> handled(std::move(ended));
    ++EndsPending;
    CurrentUserInterface().RunLater([end, handled, round = FollowingRound] {
        if (round != FollowingRound)
            return;
        --EndsPending;
        // Nothing may leave a callback of the message loop. A thread that cannot be made (the
        // certificate read's) ends this connect, with its failure.
        try {
            HandleEnd(end, handled->Client, handled->Connect, handled->Again);
        } catch (const std::system_error& failure) {
            CurrentUserInterface().ShowMessage(u"无法连接到远程计算机 " + HostText(handled->Connect) + u"。\n" +
                                               SystemReason(failure.code().value()));
        }
    });
}

// The connect bound has passed: a client without a window by now is stuck connecting.
void ConnectBoundPassed(FollowedClient* followed)
{
    StopConnectTimer(*followed);
    if (followed->Ending)
        return;
    if (CurrentUserInterface().ClientShowsWindow(static_cast<std::uint32_t>(followed->Process.Pid)))
        return;
    followed->TimedOut = true;
    ::kill(followed->Process.Pid, SIGTERM);
}

void OutputReady(FollowedClient* followed)
{
    if (followed->Ending)
        return;
    bool atEnd = false;
    ReadOutput(*followed, atEnd);
    if (atEnd) {
        CurrentUserInterface().StopWatching(followed->Process.OutputFd);
        // Without a pidfd the end of the output stands for the end of the client.
        if (followed->Process.EndFd < 0)
            ClientEnded(followed);
    }
}

}  // namespace

bool PrepareClientConnect(ClientConnect& connect)
{
    // Told before anything is asked or written: no profile lies beside the program while the
    // box waits for its OK.
    FreeRdpClient client{};
    int error = 0;
    if (!FindFreeRdpClient(client, &error)) {
        CurrentUserInterface().ShowMessage(StartFailureText(connect, client.Program, error));
        return false;
    }
    if (connect.PasswordTyped || !connect.ClientPassword.empty())
        return true;
    // No password that opens here (none stored, or one protected elsewhere): ask, as mstsc does
    // when it has no credentials.
    std::u16string typed;
    if (!CurrentUserInterface().AskPassword(HostText(connect), connect.Host.Account, u"", typed)) {
        WipeText(typed);
        return false;
    }
    connect.ClientPassword = std::move(typed);
    connect.PasswordTyped = true;
    return true;
}

std::u16string ClientProfileText(std::u16string profile, int resolutionRow)
{
    return FreeRdpProfile(std::move(profile), resolutionRow);
}

std::u16string ClientProfilePath(const std::u16string& profilePath)
{
    return profilePath;
}

std::u16string ClientExtraParameters(const ClientConnect&, int resolutionRow)
{
    int roomWidth = 0;
    int roomHeight = 0;
    if (!CurrentUserInterface().SessionWindowRoom(roomWidth, roomHeight))
        roomWidth = roomHeight = 0;
    return FreeRdpSwitches(resolutionRow, roomWidth, roomHeight);
}

void StartClient(const ClientConnect& connect, const std::u16string& parameters, ClientRetry again)
{
    UserInterface& ui = CurrentUserInterface();
    FreeRdpClient client{};
    int error = 0;
    if (!FindFreeRdpClient(client, &error)) {
        ui.ShowMessage(StartFailureText(connect, client.Program, error));
        return;
    }
    // One line on the client's standard input: the UTF-8 password and LF (a CR would become
    // part of the password). Room for the LF first: growing the string would leave a copy of
    // the password behind in the old buffer, unwiped.
    std::string password = Utf16ToUtf8(connect.ClientPassword);
    std::string input;
    input.reserve(password.size() + 1);
    input = password;
    WipeText(password);
    input += '\n';
    const std::u16string program = Utf8ToUtf16(client.Program);

    if (!ui.CanWatchDescriptors()) {
        // Nobody to tell how the client ends: it runs on its own.
        const bool started = RunProcess(program, parameters, u"", 1, 1, nullptr, &input);
        error = errno;
        WipeText(input);
        if (!started)
            ui.ShowMessage(StartFailureText(connect, client.Program, error));
        return;
    }

    auto followed = std::make_unique<FollowedClient>();
    ProcessStart start;
    error = ENOENT;
    const bool started = PrepareProcessStart(program, parameters, u"", start) &&
                         StartFollowedProcess(start, input, followed->Process, error);
    WipeText(input);
    if (!started) {
        ui.ShowMessage(StartFailureText(connect, client.Program, error));
        return;
    }
    followed->Client = client;
    followed->Connect = connect;
    followed->Again = std::move(again);
    FollowedClient* raw = followed.get();
    Followed.push_back(std::move(followed));
    if (Follow(raw))
        return;
    // A client nobody follows would never be reaped, ended when stuck, or reported: it is
    // ended now, and the connect with it.
    StopFollowing(*raw);
    ::kill(raw->Process.Pid, SIGKILL);
    while (::waitpid(raw->Process.Pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    const std::u16string host = HostText(raw->Connect);
    Followed.pop_back();
    ui.ShowMessage(u"无法跟踪远程桌面客户端，与远程计算机 " + host + u" 的连接已取消。");
}

void SetClientConnectBound(std::chrono::milliseconds bound)
{
    ConnectBound = bound;
}

std::size_t FollowedClientCount()
{
    return Followed.size() + EndsPending;
}

void StopFollowingClients()
{
    for (auto& followed : Followed)
        StopFollowing(*followed);
    Followed.clear();
    EndsPending = 0;
    ++FollowingRound;
}
