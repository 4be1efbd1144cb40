// 1,000 hosts pasted into the list (Ctrl+V, the clipboard holding one host a line, each with a
// plain password), onto catalogues of 0 and 10,000 hosts: the time from the key press to the
// list painted with the new rows, to the summary box on screen, and in how many runs the
// catalogue file was replaced by a save (all of them). Each run starts the windows afresh on a copy of its
// catalogue, in this one process. Then 1 MiB of one short line ("a", CR) pasted onto an empty
// catalogue: 524,288 copies of one host, of which one is added; the time to the summary box and
// the process's peak resident memory after it.
//
// Usage: bench_paste [runs per size [runs of the 1 MiB paste, 3 unless given]]
// (QT_QPA_PLATFORM=offscreen unless DISPLAY is set)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "hostentry.h"
#include "pub.h"
#include "qtuserinterface.h"
#include "startup.h"
#include "Unit1.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::u16string U16(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::string Address(std::size_t i, int network)
{
    return std::to_string(network) + "." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) +
           "." + std::to_string(i % 256);
}

void MakeCatalogue(const fs::path& folder, std::size_t hosts)
{
    fs::create_directories(folder);
    StoreStartupIn(U16((folder / "").string()));
    for (std::size_t i = 0; i < hosts; ++i)
        HostLines->Lines.push_back(ComposeHostLine({U16("host-" + std::to_string(i)), U16(Address(i, 10)), u"3389",
                                                    u"Administrator", U16("Secret-" + std::to_string(i)), u"0"}));
    SaveHostLines();
    StoreShutdown();
}

// The first paint of the list once it holds `rows` rows, and the first time the summary box
// is there; the box is then closed.
class Watch final : public QObject {
public:
    Watch(Clock::time_point start, int rows) : Start(start), Rows(rows) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && RowsPainted < 0 && Form1->ListView1->model()->rowCount() >= Rows)
            RowsPainted = Since(Start);
        return QObject::eventFilter(watched, event);
    }

    void AnswerBox()
    {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, [this, poll] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll->stop();
            BoxShown = Since(Start);
            Text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        poll->start(1);
    }

    Clock::time_point Start;
    int Rows;
    double RowsPainted = -1;
    double BoxShown = -1;
    QString Text;
};

// The catalogue's identity changes at every save: a new file renamed over the old one.
ino_t Identity(const fs::path& file)
{
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The windows started afresh on the catalogue in `folder`, the list focused and `text` on the
// clipboard.
void StartWindows(const fs::path& folder, const QString& text)
{
    StoreStartupIn(U16((folder / "").string()));
    CreateWindows();
    Form1->ShowCentred();
    if (!QTest::qWaitForWindowExposed(Form1))
        std::fprintf(stderr, "the window was not shown\n");
    Form1->ListView1->setFocus();
    QGuiApplication::clipboard()->setText(text);
    QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int copyRuns = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
    const fs::path work = fs::temp_directory_path() / ("bench-paste-" + std::to_string(::getpid()));
    // The password key in a folder of the run's own, never a desktop keyring.
    setenv("XDG_DATA_HOME", (work / "key").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);

    QApplication app(argc, argv);
    PrepareApplication(app);
    QtUserInterface userInterface;
    SetUserInterface(&userInterface);

    QString pasted;
    for (std::size_t i = 0; i < 1000; ++i)
        pasted += QString::fromStdString("pasted-" + std::to_string(i) + "\t" + Address(i, 172) +
                                         "\t3389\tadmin\tPw-" + std::to_string(i) + "\t1\r\n");

    std::printf("existing  pasted  rows painted ms (median, min-max)  box shown ms (median)  runs saved\n");
    for (std::size_t existing : {std::size_t(0), std::size_t(10000)}) {
        const fs::path original = work / ("catalogue-" + std::to_string(existing));
        MakeCatalogue(original, existing);
        std::vector<double> painted, shown;
        int saves = 0;
        for (int run = 0; run < runs; ++run) {
            const fs::path folder = work / ("run-" + std::to_string(existing) + "-" + std::to_string(run));
            fs::create_directories(folder);
            fs::copy_file(original / "rdp.dat", folder / "rdp.dat");
            StartWindows(folder, pasted);

            const ino_t before = Identity(folder / "rdp.dat");
            Watch watch(Clock::now(), static_cast<int>(existing) + 1000);
            Form1->ListView1->viewport()->installEventFilter(&watch);
            watch.AnswerBox();
            watch.Start = Clock::now();
            QTest::keyClick(Form1->ListView1, Qt::Key_V, Qt::ControlModifier);
            if (!QTest::qWaitFor([&] { return watch.RowsPainted >= 0; }, 10000))
                std::fprintf(stderr, "run %d: the rows were not painted\n", run);
            painted.push_back(watch.RowsPainted);
            shown.push_back(watch.BoxShown);
            // A save renames a new file over the old one, which gives the file a new identity.
            saves += Identity(folder / "rdp.dat") != before ? 1 : 0;
            if (HostLines->Lines.size() != existing + 1000 || !watch.Text.startsWith(QStringLiteral("已添加 1000 ")))
                std::fprintf(stderr, "run %d: %zu lines, box \"%s\"\n", run, HostLines->Lines.size(),
                             qPrintable(watch.Text));
            Form1->ListView1->viewport()->removeEventFilter(&watch);
            DestroyWindows();
            StoreShutdown();
        }
        std::sort(painted.begin(), painted.end());
        std::sort(shown.begin(), shown.end());
        std::printf("%8zu  %6d  %8.1f (%.1f-%.1f)  %8.1f  %d/%d\n", existing, 1000, painted[painted.size() / 2],
                    painted.front(), painted.back(), shown[shown.size() / 2], saves, runs);
        std::fflush(stdout);
    }

    // One host, 524,288 times.
    QString copies;
    for (int i = 0; i < 1024 * 1024 / 2; ++i)
        copies += QStringLiteral("a\r");
    std::vector<double> shown;
    for (int run = 0; run < copyRuns; ++run) {
        const fs::path folder = work / ("copies-" + std::to_string(run));
        fs::create_directories(folder);
        StartWindows(folder, copies);
        Watch watch(Clock::now(), 1);
        watch.AnswerBox();
        watch.Start = Clock::now();
        QTest::keyClick(Form1->ListView1, Qt::Key_V, Qt::ControlModifier);
        if (!QTest::qWaitFor([&] { return watch.BoxShown >= 0; }, 600000))
            std::fprintf(stderr, "run %d: no summary box\n", run);
        shown.push_back(watch.BoxShown);
        if (run == 0)
            std::fprintf(stderr, "lines after the paste: %zu; box: \"%s\"\n", HostLines->Lines.size(),
                         qPrintable(watch.Text.left(80)));
        DestroyWindows();
        StoreShutdown();
    }
    std::sort(shown.begin(), shown.end());
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    if (!shown.empty())
        std::printf("1 MiB of \"a\\r\" (524,288 copies of one host): box shown ms (median, min-max) %.1f (%.1f-%.1f); "
                "peak resident memory of the process %.1f MiB\n",
                shown[shown.size() / 2], shown.front(), shown.back(), usage.ru_maxrss / 1024.0);

    SetUserInterface(nullptr);
    fs::remove_all(work);
    return 0;
}
