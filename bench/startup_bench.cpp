// Start-up to the host list's first paint, with 0, 1,000, 10,000 and 100,000 hosts, and the
// resident memory at that moment. Each start is a fresh process that runs the program's own
// start-up order (store, application, look, windows, show); the clock starts just before
// the process is spawned, so loading the program and its libraries counts too. 10,000 hosts
// are also started from files without a byte-order mark: UTF-8 ("utf8") and GBK ("gbk").
//
// Usage: bench_startup [runs per size]   (QT_QPA_PLATFORM=offscreen unless DISPLAY is set)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QTreeView>

#include "hostentry.h"
#include "pub.h"
#include "qtuserinterface.h"
#include "startup.h"
#include "Unit1.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

long long MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

double CpuMilliseconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return used.tv_sec * 1e3 + used.tv_nsec / 1e6;
}

long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Reports once the list's viewport has been painted the first time: the zero timer runs
// after the paint event, and after the flush of the window to the screen.
class FirstPaint final : public QObject {
public:
    FirstPaint(long long spawnedAt, std::size_t hosts) : SpawnedAt(spawnedAt), Hosts(hosts) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !Seen) {
            Seen = true;
            QTimer::singleShot(0, [this] {
                const double ms = (MonotonicNanoseconds() - SpawnedAt) / 1e6;
                std::printf("%zu %.1f %.1f %ld %d\n", Hosts, ms, CpuMilliseconds(),
                            ResidentKilobytes(), Form1->ListView1->model()->rowCount());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    long long SpawnedAt;
    std::size_t Hosts;
    bool Seen = false;
};

int Child(char** argv, int argc)
{
    const std::string folder = argv[2];
    const long long spawnedAt = std::atoll(argv[3]);
    StoreStartupIn(std::u16string(folder.begin(), folder.end()));
    int exitCode;
    {
        QApplication app(argc, argv);
        PrepareApplication(app);
        QtUserInterface userInterface;
        SetUserInterface(&userInterface);
        CreateWindows();
        FirstPaint watcher(spawnedAt, HostLines->Lines.size());
        Form1->ListView1->viewport()->installEventFilter(&watcher);
        Form1->ShowCentred();
        exitCode = app.exec();
        DestroyWindows();
        SetUserInterface(nullptr);
    }
    StoreShutdown();
    return exitCode;
}

// A catalogue of `hosts` lines, passwords in protected form, written by the program's store.
void MakeCatalogue(const fs::path& folder, std::size_t hosts)
{
    fs::create_directories(folder);
    const std::string separator = (folder / "").string();
    StoreStartupIn(std::u16string(separator.begin(), separator.end()));
    HostLines->Lines.reserve(hosts);
    for (std::size_t i = 0; i < hosts; ++i) {
        const std::string number = std::to_string(i);
        HostEntry entry;
        entry.Name = u"服务器-" + std::u16string(number.begin(), number.end());
        const std::string address = "10." + std::to_string(i / 65536 % 256) + "." +
                                    std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        entry.Address.assign(address.begin(), address.end());
        entry.Port = u"3389";
        entry.Account = u"Administrator";
        entry.Password = u"Secret-" + std::u16string(number.begin(), number.end());
        entry.ResolutionIndex = u"0";
        HostLines->Lines.push_back(ComposeHostLine(entry));
    }
    SaveHostLines();
    StoreShutdown();
}

// The same catalogue as a file without a byte-order mark, as another system leaves it:
// `gbk` false: UTF-8 without the mark; true: the names in GBK (code page 936), the rest ASCII.
void DropMark(const fs::path& folder, bool gbk)
{
    const fs::path file = folder / "rdp.dat";
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        bytes.erase(0, 3);
    if (gbk) {
        const std::string utf8 = "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8";  // 服务器
        const std::string inGbk = "\xB7\xFE\xCE\xF1\xC6\xF7";
        std::string converted;
        converted.reserve(bytes.size());
        for (std::size_t at = 0, next; at < bytes.size(); at = next + utf8.size()) {
            next = bytes.find(utf8, at);
            if (next == std::string::npos) {
                converted.append(bytes, at, std::string::npos);
                break;
            }
            converted.append(bytes, at, next - at).append(inGbk);
        }
        bytes = std::move(converted);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct Figure {
    double Milliseconds;
    double CpuMilliseconds;  // of the started process only
    long ResidentKb;
    int Rows;
};

bool RunChild(const std::string& self, const fs::path& folder, Figure& figure)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const std::string separator = (folder / "").string();
    const std::string spawnedAt = std::to_string(MonotonicNanoseconds());
    const char* arguments[] = {self.c_str(), "--child", separator.c_str(), spawnedAt.c_str(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, self.c_str(), &actions, nullptr,
                                   const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (failed != 0) {
        close(pipeEnds[0]);
        return false;
    }
    // Bounded: a child that never paints is stopped by its pid.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            usleep(2000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    char buffer[256];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    std::size_t hosts = 0;
    return ended && std::sscanf(output.c_str(), "%zu %lf %lf %ld %d", &hosts, &figure.Milliseconds,
                                &figure.CpuMilliseconds, &figure.ResidentKb, &figure.Rows) == 5;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return Child(argv, argc);

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path work = fs::temp_directory_path() / ("rdpbatch-bench-" + std::to_string(getpid()));
    // The catalogue's passwords are protected with a key of the benchmark's own.
    setenv("XDG_DATA_HOME", (work / "key").c_str(), 1);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const char* platform = std::getenv("QT_QPA_PLATFORM");

    std::printf("start-up to the host list's first paint (%s), median of %d runs\n",
                platform ? platform : "xcb", runs);
    std::printf("%8s %-5s %12s %10s %12s %8s %10s %10s\n", "hosts", "file", "first paint", "cpu", "resident",
                "rows", "vs empty", "cpu vs");
    double empty = 0, emptyCpu = 0;
    int status = 0;
    // The catalogue as this program writes it (in the locale's code page, with the UTF-8 mark
    // under a UTF-8 locale), then 10,000 hosts in files without a mark: each is read in the
    // first code page that loses nothing, which takes a check over the whole file.
    struct Catalogue {
        std::size_t Hosts;
        const char* Form;
    };
    const Catalogue catalogues[] = {
        {0, ""}, {1000, ""}, {10000, ""}, {100000, ""}, {10000, "utf8"}, {10000, "gbk"},
    };
    for (const Catalogue& catalogue : catalogues) {
        const std::size_t hosts = catalogue.Hosts;
        const std::string form = catalogue.Form;
        const fs::path folder = work / (std::to_string(hosts) + form);
        MakeCatalogue(folder, hosts);
        if (!form.empty())
            DropMark(folder, form == "gbk");
        std::vector<Figure> figures;
        for (int run = 0; run < runs; ++run) {
            Figure figure{};
            if (RunChild(self, folder, figure))
                figures.push_back(figure);
        }
        if (figures.empty()) {
            std::printf("%8zu %-5s failed\n", hosts, form.c_str());
            status = 1;
            continue;
        }
        std::sort(figures.begin(), figures.end(),
                  [](const Figure& a, const Figure& b) { return a.Milliseconds < b.Milliseconds; });
        const Figure& median = figures[figures.size() / 2];
        std::vector<double> cpu;
        for (const Figure& figure : figures)
            cpu.push_back(figure.CpuMilliseconds);
        std::sort(cpu.begin(), cpu.end());
        const double medianCpu = cpu[cpu.size() / 2];
        if (hosts == 0) {
            empty = median.Milliseconds;
            emptyCpu = medianCpu;
        }
        std::printf("%8zu %-5s %9.1f ms %7.1f ms %9.1f MB %8d %9.2fx %9.2fx\n", hosts, form.c_str(),
                    median.Milliseconds, medianCpu, median.ResidentKb / 1024.0, median.Rows,
                    empty > 0 ? median.Milliseconds / empty : 0.0,
                    emptyCpu > 0 ? medianCpu / emptyCpu : 0.0);
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
