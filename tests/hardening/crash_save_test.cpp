// A program killed at any moment while it saves must leave "rdp.dat" either as it was before
// that save or as that save meant it to be: complete, loadable, with its permissions, and
// the next start must be able to save again.

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "RdpCrypt.h"
#include "hardeningtest.h"
#include "textfile.h"

using namespace hardening;
using namespace testsupport;
using namespace std::chrono;

namespace {

std::vector<std::u16string> Catalogue(const std::string& prefix, int count, const std::u16string& form)
{
    std::vector<std::u16string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        lines.push_back(U16(prefix + std::to_string(i) + "|10." + std::to_string(i / 65536 % 256) + "." +
                            std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "|" +
                            std::to_string(3389 + i % 7) + "|Administrator|") +
                        form + u"|" + std::u16string(1, static_cast<char16_t>(u'0' + i % 5)));
    }
    return lines;
}

}  // namespace

class CrashSaveTest : public HardeningTest {
protected:
    void SetUp() override
    {
        HardeningTest::SetUp();
        // Real protected forms of this test's key, so that start-up leaves the lines alone
        // and each state of the file is known byte for byte.
        const std::u16string form = ProtectPassword(u"crash-test password");
        ASSERT_FALSE(form.empty());
        old_ = Catalogue("old host ", 12000, form);
        new_ = Catalogue("新主机 ", 11000, form);
        oldBytes_ = EncodeTextLines(old_, TextEncoding::Utf16LE);
        newBytes_ = EncodeTextLines(new_, TextEncoding::Utf16LE);
        oldFile_ = Root() + "/old.dat";
        newFile_ = Root() + "/new.dat";
        WriteBytes(oldFile_, oldBytes_);
        WriteBytes(newFile_, newBytes_);
        WriteBytes(HostFile(), oldBytes_, 0600);

        const char* seed = std::getenv("RDPBATCH_CRASH_SEED");
        seed_ = seed ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : std::random_device{}();
        random_.seed(seed_);
        RecordProperty("seed", std::to_string(seed_));
        std::printf("random seed %u (set RDPBATCH_CRASH_SEED to repeat)\n", seed_);
    }

    std::vector<std::string> SaverArguments(bool inPlace) const
    {
        std::vector<std::string> arguments = {Program(), oldFile_, newFile_};
        if (inPlace)
            arguments.push_back("--in-place");
        return arguments;
    }

    // What the file holds now: 'O' old, 'N' new, '?' anything else.
    char FileState() const
    {
        const std::string bytes = ReadBytes(HostFile());
        return bytes == oldBytes_ ? 'O' : bytes == newBytes_ ? 'N' : '?';
    }

    // The mean time of one save, from a saver left to run a few saves.
    microseconds MeasureSave(bool inPlace)
    {
        Saver saver;
        saver.Start(SaverArguments(inPlace), Root() + "/tmp/saver-errors");
        EXPECT_EQ(saver.Next(seconds(60)), 'R') << ReadBytes(saver.ErrorsFile);
        const auto start = steady_clock::now();
        int saves = 0;
        while (saves < 6 && saver.Next(seconds(30)) == 'S')
            ++saves;
        const auto spent = duration_cast<microseconds>(steady_clock::now() - start);
        saver.Kill();
        EXPECT_EQ(saves, 6) << ReadBytes(saver.ErrorsFile);
        return saves ? spent / saves : milliseconds(20);
    }

    std::vector<std::u16string> old_, new_;
    std::string oldBytes_, newBytes_, oldFile_, newFile_;
    unsigned seed_ = 0;
    std::mt19937 random_;
};

TEST_F(CrashSaveTest, KilledWhileSavingLeavesOldOrNewFileWhole)
{
    const microseconds save = MeasureSave(false);
    std::printf("one save of %zu bytes takes about %lld us\n", oldBytes_.size(),
                static_cast<long long>(save.count()));
    ASSERT_NE(FileState(), '?');

    const int rounds = std::getenv("RDPBATCH_CRASH_ROUNDS") ? std::atoi(std::getenv("RDPBATCH_CRASH_ROUNDS")) : 30;
    int seen[2] = {0, 0};
    // At least `rounds`, and on until both the old and the new file were seen (bounded: a kill
    // that always falls on the same side must fail the check below, not run for ever).
    const int bound = 10 * rounds;
    int round = 0;
    for (; round < bound && (round < rounds || seen[0] == 0 || seen[1] == 0); ++round) {
        Saver saver;
        saver.Start(SaverArguments(false), Root() + "/tmp/saver-errors");
        // The saver starts on whatever the last kill left: the file must load and save again.
        ASSERT_EQ(saver.Next(seconds(60)), 'R') << "round " << round << ": the saver could not start: "
                                                << ReadBytes(saver.ErrorsFile);
        const int saves = std::uniform_int_distribution<int>(0, 3)(random_);
        for (int i = 0; i < saves; ++i)
            ASSERT_EQ(saver.Next(seconds(30)), 'S') << "round " << round << ": a save failed: "
                                                    << ReadBytes(saver.ErrorsFile);
        // Somewhere inside the next one or two saves.
        std::this_thread::sleep_for(
            microseconds(std::uniform_int_distribution<long long>(0, 2 * save.count())(random_)));
        ASSERT_TRUE(saver.Kill()) << "round " << round << ": the saver ended by itself: "
                                  << ReadBytes(saver.ErrorsFile);

        const char state = FileState();
        ASSERT_NE(state, '?') << "round " << round << " (seed " << seed_
                              << "): rdp.dat is neither the old nor the new catalogue, "
                              << ReadBytes(HostFile()).size() << " bytes";
        ++seen[state == 'N'];
        TextLines loaded;
        ASSERT_TRUE(LoadTextLines(U16(HostFile()), loaded));
        EXPECT_EQ(loaded.Lines, state == 'O' ? old_ : new_);
        EXPECT_EQ(loaded.Encoding, TextEncoding::Utf16LE);
        EXPECT_EQ(ModeOf(HostFile()), 0600u);
    }
    // Both states turn up, so the kills really fell on different saves.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);

    // Beside the catalogue and its lock file.
    const auto names = NamesIn(Program());
    const auto left = std::count_if(names.begin(), names.end(),
                                    [](const std::string& name) { return name != "rdp.dat" && name != "rdp.dat.lock"; });
    std::printf("%d kills: old file %d times, new file %d times; %ld temporary files left behind\n",
                round, seen[0], seen[1], static_cast<long>(left));
    RecordProperty("temporaries_left", static_cast<int>(left));
}

// The same kills against a writer that truncates and writes the file in place: the test
// must see torn files there, or it could not tell a safe save from an unsafe one.
TEST_F(CrashSaveTest, KillsDoCatchAnInPlaceWriter)
{
    const microseconds save = MeasureSave(true);
    int torn = 0;
    for (int round = 0; round < 40 && torn == 0; ++round) {
        WriteBytes(HostFile(), oldBytes_, 0600);
        Saver saver;
        saver.Start(SaverArguments(true), Root() + "/tmp/saver-errors");
        ASSERT_EQ(saver.Next(seconds(60)), 'R') << ReadBytes(saver.ErrorsFile);
        std::this_thread::sleep_for(
            microseconds(std::uniform_int_distribution<long long>(0, 2 * save.count())(random_)));
        saver.Kill();
        torn += FileState() == '?';
    }
    EXPECT_GT(torn, 0) << "no kill ever caught the in-place writer mid-write";
}
