// End to end: the program's real windows (offscreen) connect with the real client - FreeRDP 3's
// xfreerdp3 and FreeRDP 2's xfreerdp, each where installed - on an Xvfb of its own under a window
// manager (openbox), as on a desktop, to the real freerdp-shadow-cli on 127.0.0.1 with network
// level authentication. The password prompt, the
// certificate question and the failure boxes are answered as a user would. Every process started
// here is stopped by its pid.
//
// RDPBATCH_E2E_SCREENSHOTS=<folder> saves a picture of every dialog the tests answer.

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "RdpCrypt.h"
#include "Unit1.h"
#include "client_freerdp.h"
#include "clientwindow.h"
#include "connectdialogs.h"
#include "environment.h"
#include "files.h"
#include "freerdp.h"
#include "hostentry.h"
#include "loopbackserver.h"
#include "process_posix.h"
#include "processes.h"
#include "pub.h"
#include "qtuserinterface.h"
#include "screen.h"
#include "startup.h"
#include "text.h"
#include "unicode.h"
#include "waits.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

const std::string User = "operator";
const std::u16string Password = u"Pa55 wörd \"密码\"";

// What the user saw in one dialog, and the answer given.
struct Seen {
    std::string Kind;  // "password" or "box"
    QString Title;
    QString Text;      // the box's text, or the prompt's host line and reason
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

// Answers the program's dialogs from a script, in order, and records each one. A dialog with no
// answer left is recorded and closed (cancelled), so a wrong turn never hangs a test.
class Answers {
public:
    using Action = std::function<void(QWidget*)>;

    Answers()
    {
        QObject::connect(&poll_, &QTimer::timeout, [this] { Look(); });
        poll_.start(20);
    }
    void Then(Action action) { script_.push_back(std::move(action)); }
    void Password(const std::u16string& typed)
    {
        Then([typed](QWidget* modal) {
            auto* prompt = qobject_cast<TPasswordPrompt*>(modal);
            ASSERT_NE(prompt, nullptr) << "expected the password prompt";
            prompt->PasswordEdit->setText(QString::fromStdU16String(typed));
            prompt->OkButton->click();
        });
    }
    void Cancel()
    {
        Then([](QWidget* modal) {
            auto* prompt = qobject_cast<TPasswordPrompt*>(modal);
            ASSERT_NE(prompt, nullptr) << "expected the password prompt";
            prompt->CancelButton->click();
        });
    }
    void Button(const QString& text)
    {
        Then([text](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr) << "expected a message box";
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == text) {
                    button->click();
                    return;
                }
            }
            ADD_FAILURE() << "no button " << text.toStdString();
            box->reject();
        });
    }
    std::vector<Seen> Dialogs;
    bool Idle() const { return script_.empty(); }

private:
    void Look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == last_)
            return;
        last_ = modal;
        Seen seen;
        seen.Title = modal->windowTitle();
        if (auto* prompt = qobject_cast<TPasswordPrompt*>(modal)) {
            seen.Kind = "password";
            seen.Text = prompt->HostLabel->text() + QStringLiteral("\n") + prompt->ReasonLabel->text();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.Kind = "box";
            seen.Text = box->text();
            seen.Icon = box->icon();
        } else {
            seen.Kind = modal->metaObject()->className();
        }
        Dialogs.push_back(seen);
        Screenshot(modal, seen);
        QPointer<QWidget> guard(modal);
        if (script_.empty()) {
            QTimer::singleShot(0, [guard] {
                if (guard)
                    guard->close();
            });
            return;
        }
        Action action = std::move(script_.front());
        script_.pop_front();
        // Answered from the event loop, after the dialog has been shown.
        QTimer::singleShot(50, [guard, action] {
            if (guard)
                action(guard);
        });
    }
    void Screenshot(QWidget* modal, const Seen& seen)
    {
        const QByteArray folder = qgetenv("RDPBATCH_E2E_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        static int count = 0;
        QDir().mkpath(QString::fromUtf8(folder));
        const QString name = QStringLiteral("%1/%2-%3-%4.png")
                                 .arg(QString::fromUtf8(folder))
                                 .arg(++count, 2, 10, QLatin1Char('0'))
                                 .arg(QString::fromStdString(
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name())
                                          .replace(QLatin1Char('/'), QLatin1Char('-')))
                                 .arg(QString::fromStdString(seen.Kind));
        QTimer::singleShot(30, [modal = QPointer<QWidget>(modal), name] {
            if (modal)
                modal->grab().save(name);
        });
    }

    QTimer poll_;
    std::deque<Action> script_;
    QPointer<QWidget> last_;
};

// Lets the event loop run until `condition` holds or `bound` passes.
bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    return WaitUntil([&] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    }, bound);
}

struct ClientCase {
    const char* Program;  // as found on PATH
    int Major;
};

std::string CaseName(const ::testing::TestParamInfo<ClientCase>& info)
{
    return info.param.Program;
}

class ConnectEndToEnd : public ::testing::TestWithParam<ClientCase> {
protected:
    static void SetUpTestSuite()
    {
        server_ = std::make_unique<LoopbackServer>(User, Password);
        clientScreen_ = std::make_unique<Xvfb>(logs_->Path(), "1920x1080x24");
        windowManager_ = std::make_unique<WindowManager>(clientScreen_->Display(), logs_->Path());
    }
    static void TearDownTestSuite()
    {
        server_.reset();
        windowManager_.reset();
        clientScreen_.reset();
    }

    void SetUp() override
    {
        if (::access((std::string("/usr/bin/") + GetParam().Program).c_str(), X_OK) != 0)
            GTEST_SKIP() << GetParam().Program << " is not installed";
        ASSERT_FALSE(server_->Display().empty()) << "the server's Xvfb did not start";
        ASSERT_FALSE(clientScreen_->Display().empty()) << "the client's Xvfb did not start";
        ASSERT_TRUE(windowManager_->Running()) << "openbox did not manage the client's display";
        ASSERT_NE(server_->Port(), 0) << "the shadow server did not listen";
        // Only this client on PATH, so that it is the one the program picks.
        fs::create_symlink(std::string("/usr/bin/") + GetParam().Program, bin_ / GetParam().Program);
        path_ = std::make_unique<ScopedEnvironment>("PATH", bin_.Path().c_str());
        display_ = std::make_unique<ScopedEnvironment>("DISPLAY", clientScreen_->Display().c_str());
        config_ = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", clientConfig_.Path().c_str());
        fs::create_directories(app_ / "My Tools");
    }

    void TearDown() override
    {
        for (const pid_t pid : ProcessesWith(ProfileStem().string()))
            EXPECT_TRUE(StopProcess(pid));
        // A client stopped from outside ends quietly: nothing may be shown for it.
        RunUntil([] { return FollowedClientCount() == 0; }, 10s);
        StopFollowingClients();
        if (Form1) {
            DestroyWindows();
            StoreShutdown();
        }
    }

    // The windows on a catalogue of `entries`.
    void Start(const std::vector<HostEntry>& entries)
    {
        std::string bytes;
        for (const HostEntry& entry : entries)
            bytes += Utf16ToUtf8(ComposeHostLine(entry)) + "\r\n";
        std::ofstream(app_ / "My Tools" / "rdp.dat", std::ios::binary) << bytes;
        StoreStartupIn(Utf8ToUtf16((app_ / "My Tools" / "").string()));
        CreateWindows();
        Form1->ShowCentred();
    }
    static HostEntry Host(const std::u16string& address, const std::u16string& port,
                          const std::u16string& password, const std::u16string& resolution = u"1")
    {
        return HostEntry{u"e2e", address, port, Utf8ToUtf16(User), password, resolution};
    }
    std::u16string ServerPort() const { return Utf8ToUtf16(std::to_string(server_->Port())); }

    // Selects `row` and presses 连接; returns when the connect's own wait is over.
    void Connect(int row)
    {
        Form1->ListView1->setCurrentIndex(Form1->ListView1->model()->index(row, 0));
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    }

    // Every connect's profile has a name of its own beside the program, starting with this.
    fs::path ProfileStem() const { return app_ / "My Tools" / "temprdp-"; }
    // The client's window, once there, of the given size (on the client's screen, or on the one
    // a test named in sessionDisplay_).
    bool SessionWindow(ClientWindow& window, std::chrono::milliseconds bound = 25s)
    {
        const std::string display = sessionDisplay_.empty() ? clientScreen_->Display() : sessionDisplay_;
        return RunUntil([&] {
            for (const ClientWindow& candidate : ViewableWindows(display)) {
                const std::string cmdline = ReadBytes("/proc/" + std::to_string(candidate.Pid) + "/cmdline");
                if (cmdline.find(ProfileStem().string()) != std::string::npos) {
                    window = candidate;
                    return true;
                }
            }
            return false;
        }, bound);
    }
    bool NoClientLeft(std::chrono::milliseconds bound = 10s)
    {
        return RunUntil([&] { return ProcessesWith(ProfileStem().string()).empty() && FollowedClientCount() == 0; },
                        bound);
    }
    // The certificate remembered in the client's own store.
    bool Remembered() const
    {
        const fs::path folder = clientConfig_ / "freerdp";
        if (GetParam().Major >= 3)
            return fs::exists(folder / "server" / ("127.0.0.1_" + std::to_string(server_->Port()) + ".pem"));
        return ReadBytes(folder / "known_hosts2").find("127.0.0.1 " + std::to_string(server_->Port()) + " ") !=
               std::string::npos;
    }
    // Waits until the server has activated one more session than `before` counted.
    bool Activated(std::size_t before)
    {
        return RunUntil([&] {
            return Occurrences(server_->Log(), "Client from 127.0.0.1 is activated") > before;
        }, 10s);
    }
    // Ends the session from outside and waits until the program has handled the client's end:
    // whatever box that end or anything before it would bring has been shown by then.
    void EndSession(const ClientWindow& window)
    {
        EXPECT_TRUE(StopProcess(window.Pid));
        ASSERT_TRUE(NoClientLeft());
    }
    // Trusts the server's certificate the way the user does: the question, and 是.
    void TrustServer()
    {
        Answers answers;
        answers.Button(QStringLiteral("是"));
        Connect(0);
        ClientWindow window;
        ASSERT_TRUE(SessionWindow(window)) << "no session after trusting the certificate";
        ASSERT_TRUE(Remembered());
        EXPECT_TRUE(StopProcess(window.Pid));
        ASSERT_TRUE(NoClientLeft());
        ASSERT_EQ(answers.Dialogs.size(), 1u);
    }

    static std::unique_ptr<LoopbackServer> server_;
    static std::unique_ptr<TempFolder> logs_;
    static std::unique_ptr<Xvfb> clientScreen_;
    static std::unique_ptr<WindowManager> windowManager_;
    TempFolder app_{"rdpbatch-e2e-app"};
    TempFolder bin_{"rdpbatch-e2e-bin"};
    TempFolder clientConfig_{"rdpbatch-e2e-config"};
    std::string sessionDisplay_;

private:
    std::unique_ptr<ScopedEnvironment> path_;
    std::unique_ptr<ScopedEnvironment> display_;
    std::unique_ptr<ScopedEnvironment> config_;
};

std::unique_ptr<LoopbackServer> ConnectEndToEnd::server_;
std::unique_ptr<TempFolder> ConnectEndToEnd::logs_ = std::make_unique<TempFolder>("rdpbatch-e2e-logs");
std::unique_ptr<Xvfb> ConnectEndToEnd::clientScreen_;
std::unique_ptr<WindowManager> ConnectEndToEnd::windowManager_;

TEST(NtHash, KnownValues)
{
    // RFC 1320's test suite, and the NT hash of "password".
    auto hex = [](const std::array<std::uint8_t, 16>& digest) {
        std::ostringstream out;
        for (const std::uint8_t byte : digest)
            out << std::hex << (byte >> 4) << (byte & 15);
        return out.str();
    };
    EXPECT_EQ(hex(Md4("")), "31d6cfe0d16ae931b73c59d7e0c089c0");
    EXPECT_EQ(hex(Md4("abc")), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(hex(Md4("12345678901234567890123456789012345678901234567890123456789012345678901234567890")),
              "e33b4ddc9c38f2199c3e7b164fcc0536");
    EXPECT_EQ(NtHash(u"password"), "8846f7eaee8fb117ad06bdd830b7586c");
}

TEST_P(ConnectEndToEnd, UnknownCertificateIsAskedAndRememberedOnlyOnYes)
{
    Start({Host(u"127.0.0.1", ServerPort(), Password)});
    {
        Answers answers;
        answers.Button(QStringLiteral("否"));
        Connect(0);
        ASSERT_TRUE(NoClientLeft());
        ASSERT_EQ(answers.Dialogs.size(), 1u);
        const Seen& question = answers.Dialogs[0];
        EXPECT_EQ(question.Icon, QMessageBox::Question);
        EXPECT_TRUE(question.Text.contains(QStringLiteral("127.0.0.1:%1").arg(server_->Port())));
        EXPECT_TRUE(question.Text.contains(QStringLiteral("SHA-256")));
        EXPECT_TRUE(question.Text.contains(QStringLiteral("CN = ")));
        EXPECT_FALSE(Remembered()) << "否 remembers nothing";
    }
    const std::size_t activations = Occurrences(server_->Log(), "is activated");
    TrustServer();
    EXPECT_GT(Occurrences(server_->Log(), "is activated"), activations);

    // The second connect asks nothing.
    Answers answers;
    const std::size_t before = Occurrences(server_->Log(), "Client from 127.0.0.1 is activated");
    Connect(0);
    ClientWindow window;
    ASSERT_TRUE(SessionWindow(window));
    EXPECT_TRUE(Activated(before));
    EndSession(window);
    EXPECT_TRUE(answers.Dialogs.empty());
}

TEST_P(ConnectEndToEnd, RightPasswordOpensTheSessionWithoutABox)
{
    Start({Host(u"127.0.0.1", ServerPort(), Password)});
    TrustServer();
    const std::size_t activations = Occurrences(server_->Log(), "Client from 127.0.0.1 is activated");

    Answers answers;
    const auto start = Clock::now();
    Connect(0);
    // How soon the connect is ready depends on how fast the client starts; the fake client's
    // tests pin that it is ready once its password is read.
    EXPECT_GE(Clock::now() - start, 3s) << "the three-second wait";
    EXPECT_TRUE(ProfilesIn(app_ / "My Tools").empty()) << "the profile is removed";

    ClientWindow window;
    ASSERT_TRUE(SessionWindow(window));
    EXPECT_TRUE(Activated(activations)) << server_->Log();
    EXPECT_NE(server_->Log().find("mstshash=" + User), std::string::npos);

    // The client's own command line: the switches, never the password.
    const std::string proc = "/proc/" + std::to_string(window.Pid);
    const std::vector<std::string> arguments = SplitAt(ReadBytes(proc + "/cmdline"), '\0');
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "/admin"), arguments.end());
    ASSERT_GE(arguments.size(), 2u);
    EXPECT_EQ(arguments[1].rfind(ProfileStem().string(), 0), 0u) << arguments[1];
    EXPECT_EQ(ReadBytes(proc + "/cmdline").find("wörd"), std::string::npos);
    EXPECT_EQ(ReadBytes(proc + "/environ").find("wörd"), std::string::npos);

    EndSession(window);
    EXPECT_TRUE(answers.Dialogs.empty()) << "no box for a session";
}

// Each row's session as the user sees it under a window manager: rows 1-4 a window of the row's
// size (though the server's screen is 1280x1024, and the window manager grants whatever state
// the client asks for), row 0 the whole of the client's 1920x1080 screen.
TEST_P(ConnectEndToEnd, EveryRowGivesItsWindowUnderAWindowManager)
{
    struct Row {
        std::u16string Resolution;
        int Width, Height;
        bool FullScreen;
    };
    const Row rows[] = {
        {u"0", 1920, 1080, true}, {u"1", 1024, 768, false}, {u"2", 1280, 1024, false},
        {u"3", 1400, 900, false}, {u"4", 800, 600, false},
    };
    std::vector<HostEntry> hosts;
    for (const Row& row : rows)
        hosts.push_back(Host(u"127.0.0.1", ServerPort(), Password, row.Resolution));
    Start(hosts);
    TrustServer();
    for (int index = 0; index < static_cast<int>(std::size(rows)); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE("row " + Utf16ToUtf8(row.Resolution));
        const std::size_t activations = Occurrences(server_->Log(), "Client from 127.0.0.1 is activated");
        Answers answers;
        Connect(index);
        ClientWindow window;
        ASSERT_TRUE(SessionWindow(window));
        // The server changes the session's desktop to its own screen just after the activation,
        // and a client that followed would change its window: look once that moment has passed.
        EXPECT_TRUE(Activated(activations));
        RunUntil([] { return false; }, 1s);
        ASSERT_TRUE(SessionWindow(window));
        EXPECT_EQ(window.Width, row.Width);
        EXPECT_EQ(window.Height, row.Height);
        EXPECT_EQ(window.FullScreen, row.FullScreen);
        EndSession(window);
        EXPECT_TRUE(answers.Dialogs.empty());
    }
}

// A row larger than the room a screen leaves for a window (1280x1024 on a 1280x800 screen
// under a window manager, whose title bar takes a part) opens scaled down into the largest
// window of its shape that fits; the server is still asked for the row's size.
TEST_P(ConnectEndToEnd, ARowLargerThanTheScreenIsScaledIntoAWindowThatFits)
{
    Xvfb small(logs_->Path(), "1280x800x24");
    ASSERT_FALSE(small.Display().empty());
    WindowManager manager(small.Display(), logs_->Path());
    ASSERT_TRUE(manager.Running());
    ScopedEnvironment display("DISPLAY", small.Display().c_str());
    sessionDisplay_ = small.Display();
    // Once openbox says what it supports, it tells the frame of a window.
    int roomWidth = 0, roomHeight = 0;
    ASSERT_TRUE(WaitUntil([&] { return SessionWindowRoom(roomWidth, roomHeight) && roomHeight < 800; }, 10s))
        << "openbox's title bar: " << roomWidth << "x" << roomHeight;
    // 1280x1024 is narrower than the room: the height decides.
    const int width = 1280 * roomHeight / 1024;

    Start({Host(u"127.0.0.1", ServerPort(), Password, u"2")});
    TrustServer();
    const std::size_t activations = Occurrences(server_->Log(), "Client from 127.0.0.1 is activated");
    Answers answers;
    Connect(0);
    ClientWindow window;
    ASSERT_TRUE(SessionWindow(window));
    EXPECT_TRUE(Activated(activations));
    RunUntil([] { return false; }, 1s);
    ASSERT_TRUE(SessionWindow(window));
    EXPECT_EQ(window.Width, width);
    EXPECT_EQ(window.Height, roomHeight);
    EXPECT_FALSE(window.FullScreen);
    std::string cmdline = ReadBytes("/proc/" + std::to_string(window.Pid) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_NE(cmdline.find(" /w:1280 /h:1024 "), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find(" /smart-sizing:" + std::to_string(width) + "x" + std::to_string(roomHeight)),
              std::string::npos)
        << cmdline;
    EndSession(window);
    EXPECT_TRUE(answers.Dialogs.empty());
}

TEST_P(ConnectEndToEnd, WrongPasswordAsksAgainAndTheTypedOneConnects)
{
    Start({Host(u"127.0.0.1", ServerPort(), Password), Host(u"127.0.0.1", ServerPort(), u"not it")});
    TrustServer();
    Answers answers;
    answers.Password(Password);
    Connect(1);
    ClientWindow window;
    ASSERT_TRUE(SessionWindow(window)) << "the typed password connects";
    ASSERT_EQ(answers.Dialogs.size(), 1u);
    EXPECT_EQ(answers.Dialogs[0].Kind, "password");
    EXPECT_TRUE(answers.Dialogs[0].Text.contains(QStringLiteral("127.0.0.1:%1").arg(server_->Port())));
    // FreeRDP 2's server drops the connection ("密码可能不正确"), FreeRDP 3's refuses the
    // credentials ("用户名或密码不正确").
    EXPECT_TRUE(answers.Dialogs[0].Text.contains(QStringLiteral("密码")) &&
                answers.Dialogs[0].Text.contains(QStringLiteral("不正确")))
        << answers.Dialogs[0].Text.toStdString();
    // Typed for this connect only: the catalogue still holds the wrong one.
    EXPECT_EQ(ReadBytes(app_ / "My Tools" / "rdp.dat").find("wörd"), std::string::npos);
    std::u16string stored;
    ASSERT_TRUE(UnprotectPassword(SplitHostLine(HostLines->Lines[1])[4], stored));
    EXPECT_EQ(stored, u"not it");
}

TEST_P(ConnectEndToEnd, EmptyPasswordIsAskedFirstAndCancelStartsNothing)
{
    Start({Host(u"127.0.0.1", ServerPort(), Password), Host(u"127.0.0.1", ServerPort(), u"")});
    TrustServer();
    {
        Answers answers;
        answers.Cancel();
        Connect(1);
        ASSERT_EQ(answers.Dialogs.size(), 1u);
        EXPECT_EQ(answers.Dialogs[0].Kind, "password");
        EXPECT_TRUE(NoClientLeft());
        EXPECT_TRUE(ViewableWindows(clientScreen_->Display()).empty());
    }
    Answers answers;
    answers.Password(Password);
    Connect(1);
    ClientWindow window;
    ASSERT_TRUE(SessionWindow(window));
    EXPECT_EQ(answers.Dialogs.size(), 1u);
}

TEST_P(ConnectEndToEnd, UnreachableHostsAreNamedInABox)
{
    const std::string closed = std::to_string(FreePort());
    Start({Host(u"127.0.0.1", Utf8ToUtf16(closed), Password),
           Host(u"no-such-host.invalid", u"3389", Password)});
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        Answers answers;
        answers.Button(QStringLiteral("确定"));
        Connect(row);
        ASSERT_TRUE(RunUntil([&] { return answers.Idle() && FollowedClientCount() == 0; }, 15s));
        ASSERT_EQ(answers.Dialogs.size(), 1u);
        const QString host = row == 0 ? QStringLiteral("127.0.0.1:") + QString::fromStdString(closed)
                                      : QStringLiteral("no-such-host.invalid:3389");
        EXPECT_TRUE(answers.Dialogs[0].Text.startsWith(QStringLiteral("无法连接到远程计算机 ") + host))
            << answers.Dialogs[0].Text.toStdString();
        EXPECT_EQ(answers.Dialogs[0].Icon, QMessageBox::NoIcon) << "the plain box";
    }
}

// A server that takes the connection and never answers: the windows stay responsive, and once
// the connect bound has passed without a client window the client is ended and the host named.
TEST_P(ConnectEndToEnd, SilentServerIsGivenUpWithABox)
{
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    const std::string port = std::to_string(silent.Port());
    Start({Host(u"127.0.0.1", Utf8ToUtf16(port), Password)});
    // Longer than the connect's own wait (three seconds, and up to two more for the client to
    // take its password), so that the bound can only pass once the connect has returned.
    SetClientConnectBound(8s);
    Answers answers;
    answers.Button(QStringLiteral("确定"));
    Connect(0);
    EXPECT_EQ(FollowedClientCount(), 1u) << "the connect waited for the server";
    EXPECT_TRUE(answers.Dialogs.empty());
    const bool handled = RunUntil([&] { return answers.Idle() && FollowedClientCount() == 0; }, 20s);
    SetClientConnectBound(30s);
    ASSERT_TRUE(handled);
    ASSERT_EQ(answers.Dialogs.size(), 1u);
    EXPECT_TRUE(answers.Dialogs[0].Text.startsWith(QStringLiteral("无法连接到远程计算机 127.0.0.1:") +
                                                    QString::fromStdString(port)));
    EXPECT_TRUE(answers.Dialogs[0].Text.contains(QStringLiteral("没有响应")));
    EXPECT_TRUE(NoClientLeft());
}

TEST_P(ConnectEndToEnd, ChangedCertificateIsRefusedWithAWarning)
{
    Start({Host(u"127.0.0.1", ServerPort(), Password)});
    TrustServer();
    server_->Restart(true);
    ASSERT_NE(server_->Port(), 0);
    // The restarted server listens on a port of its own: point the host at it, and carry the
    // remembered certificate over to that port, as if the same server had changed it.
    DestroyWindows();
    StoreShutdown();
    const fs::path store = clientConfig_ / "freerdp";
    if (GetParam().Major >= 3) {
        for (const auto& entry : fs::directory_iterator(store / "server"))
            fs::rename(entry.path(), store / "server" / ("127.0.0.1_" + std::to_string(server_->Port()) + ".pem"));
    } else {
        std::string line = ReadBytes(store / "known_hosts2");
        line = "127.0.0.1 " + std::to_string(server_->Port()) + line.substr(line.find(' ', 10));
        std::ofstream(store / "known_hosts2", std::ios::trunc) << line;
    }
    Start({Host(u"127.0.0.1", ServerPort(), Password)});

    Answers answers;
    answers.Button(QStringLiteral("确定"));
    Connect(0);
    ASSERT_TRUE(RunUntil([&] { return answers.Idle() && FollowedClientCount() == 0; }, 15s));
    ASSERT_EQ(answers.Dialogs.size(), 1u);
    EXPECT_EQ(answers.Dialogs[0].Icon, QMessageBox::Warning);
    EXPECT_TRUE(answers.Dialogs[0].Text.contains(QStringLiteral("连接已被拒绝")));
    EXPECT_EQ(answers.Dialogs[0].Text.count(QStringLiteral("SHA-256")), 2);
    EXPECT_TRUE(ViewableWindows(clientScreen_->Display()).empty());
}

INSTANTIATE_TEST_SUITE_P(Clients, ConnectEndToEnd,
                         ::testing::Values(ClientCase{"xfreerdp3", 3}, ClientCase{"xfreerdp", 2}),
                         CaseName);

class MissingClient : public ::testing::Test {};

TEST_F(MissingClient, BoxNamesThePackage)
{
    TempFolder app("rdpbatch-e2e-app");
    TempFolder bin("rdpbatch-e2e-bin");
    ScopedEnvironment path("PATH", bin.Path().c_str());
    std::ofstream(app / "rdp.dat", std::ios::binary)
        << Utf16ToUtf8(ComposeHostLine(HostEntry{u"e2e", u"127.0.0.1", u"3389", u"a", u"pw", u"0"})) << "\r\n";
    StoreStartupIn(Utf8ToUtf16((app.Path() / "").string()));
    CreateWindows();
    Form1->ShowCentred();
    Answers answers;
    answers.Button(QStringLiteral("确定"));
    Form1->ListView1->setCurrentIndex(Form1->ListView1->model()->index(0, 0));
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    RunUntil([&] { return answers.Idle(); }, 5s);
    ASSERT_EQ(answers.Dialogs.size(), 1u);
    EXPECT_TRUE(answers.Dialogs[0].Text.contains(QStringLiteral("找不到远程桌面客户端")));
    EXPECT_TRUE(answers.Dialogs[0].Text.contains(QString::fromStdU16String(FreeRdpPackage())));
    EXPECT_TRUE(ProfilesIn(app.Path()).empty()) << "no profile is written";
    DestroyWindows();
    StoreShutdown();
}

}  // namespace

int main(int argc, char** argv)
{
    IgnoreBrokenPipes();  // as the program's main does
    // The program's windows offscreen; the client draws on its own Xvfb through DISPLAY.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static IsolatedHome home;
    home.SetUp();
    QApplication app(argc, argv);
    PrepareApplication(app);
    QtUserInterface ui;
    SetUserInterface(&ui);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    SetUserInterface(nullptr);
    return result;
}
