#include "displayprobe.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QString>

namespace {

enum ProbeResult { Shown = 0, NotShown = 2 };

[[noreturn]] void ProbeInChild(int argc, char** argv)
{
    // Qt says on stderr why a platform could not start; the program's own message is what
    // the user needs there.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
        ::dup2(null, STDERR_FILENO);
    QGuiApplication app(argc, argv);
    const QString platform = QGuiApplication::platformName();
    const bool nobodySees = platform == QLatin1String("offscreen") || platform.startsWith(QLatin1String("minimal"));
    // No clean-up: the parent's state (files, the display connection's other users) is not
    // this copy's to touch.
    ::_exit(nobodySees ? NotShown : Shown);
}

}  // namespace

bool DisplayReachable(int argc, char** argv)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        ProbeInChild(argc, argv);
    // A display that accepts the connection and then never answers must not hold the error
    // back for long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == Shown;
}
