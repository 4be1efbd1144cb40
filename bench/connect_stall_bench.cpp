// The longest stretch in which the main window's event loop does not run during a connect, with
// the real client (the one the program picks) started from the real windows (offscreen), to
//   (a) the loopback RDP server (freerdp-shadow-cli on 127.0.0.1, the right password),
//   (b) a closed port on 127.0.0.1,
//   (c) a socket on 127.0.0.1 that takes the connection and never answers.
// A 1 ms timer stamps every turn of the loop, nested loops (the three-second wait, a box)
// included; the figure is the largest gap between two stamps from the click on 连接 until
// `window` seconds later. Boxes that appear are answered at once (是 for the certificate).
//
// Usage: bench_connect_stall [runs] [window seconds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "environment.h"
#include "files.h"
#include "hostentry.h"
#include "loopbackserver.h"
#include "process_posix.h"
#include "processes.h"
#include "pub.h"
#include "qtuserinterface.h"
#include "screen.h"
#include "startup.h"
#include "unicode.h"
#include "Unit1.h"

namespace {

using namespace testsupport;

const std::string User = "operator";
const std::u16string Password = u"bench password";

// Answers every dialog at once: 是 where there is one, otherwise its default answer.
void AnswerEverything(QTimer& timer)
{
    QObject::connect(&timer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QStringLiteral("是")) {
                    button->click();
                    return;
                }
            }
        }
        modal->close();
    });
    timer.start(30);
}

// Runs the loop for `seconds`; returns the largest gap between its turns, in ms.
double Stall(QElapsedTimer& clock, std::vector<qint64>& stamps, int seconds)
{
    const qint64 end = clock.elapsed() + seconds * 1000;
    while (clock.elapsed() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    double worst = 0;
    for (std::size_t i = 1; i < stamps.size(); ++i)
        worst = std::max(worst, (stamps[i] - stamps[i - 1]) / 1e6);
    return worst;
}

void StopClients(const fs::path& profileStem)
{
    for (const pid_t pid : ProcessesWith(profileStem.string()))
        StopProcess(pid);
}

}  // namespace

int main(int argc, char** argv)
{
    IgnoreBrokenPipes();  // as the program's main does
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int window = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    IsolatedHome home;
    home.SetUp();
    QApplication app(argc, argv);
    PrepareApplication(app);
    QtUserInterface ui;
    SetUserInterface(&ui);

    LoopbackServer server(User, Password);
    TempFolder logs("rdpbatch-bench-logs");
    Xvfb clientScreen(logs.Path(), "1920x1080x24");
    SilentServer silent;
    if (server.Port() == 0 || clientScreen.Display().empty() || silent.Port() == 0) {
        std::fprintf(stderr, "the loopback server, the client's Xvfb or the silent socket did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", clientScreen.Display().c_str(), 1);

    TempFolder appFolder("rdpbatch-bench-app");
    const auto port = [](int number) { return Utf8ToUtf16(std::to_string(number)); };
    const std::vector<HostEntry> hosts = {
        {u"loopback", u"127.0.0.1", port(server.Port()), Utf8ToUtf16(User), Password, u"1"},
        {u"closed", u"127.0.0.1", port(FreePort()), Utf8ToUtf16(User), Password, u"1"},
        {u"silent", u"127.0.0.1", port(silent.Port()), Utf8ToUtf16(User), Password, u"1"},
    };
    std::string bytes;
    for (const HostEntry& entry : hosts)
        bytes += Utf16ToUtf8(ComposeHostLine(entry)) + "\r\n";
    std::ofstream(appFolder / "rdp.dat", std::ios::binary) << bytes;
    StoreStartupIn(Utf8ToUtf16((appFolder.Path() / "").string()));
    CreateWindows();
    Form1->ShowCentred();
    // Every connect's profile has a name of its own there, starting with this.
    const fs::path profileStem = appFolder / "temprdp-";

    QTimer answers;
    AnswerEverything(answers);
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> stamps;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] { stamps.push_back(clock.nsecsElapsed()); });
    ticker.start(1);

    const auto connect = [&](int row) {
        Form1->ListView1->setCurrentIndex(Form1->ListView1->model()->index(row, 0));
        stamps.clear();
        stamps.push_back(clock.nsecsElapsed());
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        return Stall(clock, stamps, window);
    };

    // Once to the loopback server first, so that its certificate is known (or, for a client
    // that trusts on first use, remembered) before anything is measured.
    connect(0);
    StopClients(profileStem);

    const char* names[] = {"(a) loopback server, right password", "(b) closed port",
                           "(c) silent server"};
    std::printf("Longest stall of the main window's event loop during a connect (ms), %d runs, "
                "%d s from the click\n", runs, window);
    std::printf("%-40s %8s %8s %8s\n", "case", "median", "worst", "best");
    for (int row = 0; row < 3; ++row) {
        std::vector<double> stalls;
        for (int run = 0; run < runs; ++run) {
            stalls.push_back(connect(row));
            StopClients(profileStem);
            QApplication::processEvents(QEventLoop::AllEvents, 200);
        }
        std::sort(stalls.begin(), stalls.end());
        std::printf("%-40s %8.1f %8.1f %8.1f\n", names[row], stalls[stalls.size() / 2], stalls.back(),
                    stalls.front());
    }
    DestroyWindows();
    StoreShutdown();
    SetUserInterface(nullptr);
    return 0;
}
