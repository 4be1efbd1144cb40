// The per-user key's first use in a run, and 10,000 passwords opened after it, with the key
// in a file (no session bus), in the desktop's keyring, and moved from the file into the
// keyring. Each run is a fresh process, so each pays for fetching the key once. The keyring
// is a gnome-keyring-daemon of the benchmark's own on a private bus.
//
// Usage: bench_keyfetch [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RdpCrypt.h"
#include "keyringsession.h"
#include "processes.h"
#include "unicode.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Passwords = 10000;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Runs `work` in a child with the given home and bus; it returns its figures as text.
std::string InChild(const fs::path& home, const std::string& bus, const std::function<std::string()>& work)
{
    return testsupport::RunInChild([&] {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        if (bus.empty())
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        return work();
    });
}

// The forms to open, made once per home.
std::vector<std::string> MakeForms(const fs::path& home, const std::string& bus)
{
    const std::string joined = InChild(home, bus, [] {
        std::string all;
        for (int i = 0; i < Passwords; ++i) {
            const std::string number = std::to_string(i);
            all += Utf16ToUtf8(ProtectPassword(u"Secret-" + std::u16string(number.begin(), number.end()))) + "\n";
        }
        return all;
    });
    std::vector<std::string> forms;
    std::size_t start = 0;
    for (std::size_t end; (end = joined.find('\n', start)) != std::string::npos; start = end + 1)
        forms.push_back(joined.substr(start, end - start));
    return forms;
}

struct Figure {
    double First = 0;  // the first open, which fetches the key
    double Rest = 0;   // the other 9,999
    int Opened = 0;
};

Figure OpenAll(const fs::path& home, const std::string& bus, const std::vector<std::string>& forms)
{
    const std::string text = InChild(home, bus, [&] {
        std::vector<std::u16string> converted;
        for (const auto& form : forms)
            converted.push_back(Utf8ToUtf16(form));
        int opened = 0;
        std::u16string password;
        const auto start = Clock::now();
        opened += UnprotectPassword(converted[0], password) ? 1 : 0;
        const auto first = Clock::now();
        for (std::size_t i = 1; i < converted.size(); ++i)
            opened += UnprotectPassword(converted[i], password) ? 1 : 0;
        const auto end = Clock::now();
        return std::to_string(Milliseconds(first - start)) + " " + std::to_string(Milliseconds(end - first)) + " " +
               std::to_string(opened);
    });
    Figure figure;
    std::sscanf(text.c_str(), "%lf %lf %d", &figure.First, &figure.Rest, &figure.Opened);
    return figure;
}

void Print(const char* label, const std::vector<Figure>& figures)
{
    std::vector<double> first, rest;
    int opened = Passwords;
    for (const Figure& figure : figures) {
        first.push_back(figure.First);
        rest.push_back(figure.Rest);
        opened = std::min(opened, figure.Opened);
    }
    std::sort(first.begin(), first.end());
    std::sort(rest.begin(), rest.end());
    std::printf("%-34s %10.2f ms %12.2f ms %8d\n", label, first[first.size() / 2], rest[rest.size() / 2], opened);
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string password = "bench-keyring-password";
    char pattern[] = "/tmp/rdpbatch-keyfetch-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path work = pattern;

    std::printf("first open (fetches the key) and %d more, median of %d runs\n", Passwords - 1, runs);
    std::printf("%-34s %13s %15s %8s\n", "key", "first open", "next opens", "fewest opened");

    // The key in a file, as on a machine without a session bus.
    const fs::path fileHome = work / "file";
    const std::vector<std::string> fileForms = MakeForms(fileHome, std::string());
    std::vector<Figure> figures;
    for (int run = 0; run < runs; ++run)
        figures.push_back(OpenAll(fileHome, std::string(), fileForms));
    Print("file, no session bus", figures);

    testsupport::KeyringSession keyring;
    std::string why;
    const fs::path keyringHome = work / "keyring";
    fs::create_directories(keyringHome);
    if (!keyring.Start(keyringHome.string(), &password, why)) {
        std::printf("no keyring daemon: %s\n", why.c_str());
        fs::remove_all(work);
        return 1;
    }
    const std::vector<std::string> keyringForms = MakeForms(keyringHome, keyring.Address());
    figures.clear();
    for (int run = 0; run < runs; ++run)
        figures.push_back(OpenAll(keyringHome, keyring.Address(), keyringForms));
    Print("keyring (gnome-keyring-daemon)", figures);
    keyring.Stop();

    // The first run with a keyring on a home whose key is still a file: that run moves it.
    figures.clear();
    for (int run = 0; run < runs; ++run) {
        const fs::path home = work / ("moved-" + std::to_string(run));
        fs::create_directories(home / ".local/share/rdpbatch");
        fs::copy_file(fileHome / ".local/share/rdpbatch/key", home / ".local/share/rdpbatch/key");
        if (!keyring.Start(home.string(), &password, why)) {
            std::printf("no keyring daemon: %s\n", why.c_str());
            break;
        }
        figures.push_back(OpenAll(home, keyring.Address(), fileForms));
        keyring.Stop();
    }
    if (!figures.empty())
        Print("file moved into the keyring", figures);
    fs::remove_all(work);
    return 0;
}
