// Start-up with an "rdp.dat" that is not a plain readable catalogue: the store either stops
// the start with an error (a file that cannot be read or decoded) or starts empty (nothing
// usable by that name), and in every case leaves what is there exactly as it was. Checked
// in-process on the store and on the real program, which must print the error and exit 1.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "hardeningtest.h"
#include "pub.h"
#include "textfile.h"

using namespace hardening;
using namespace testsupport;
using namespace std::chrono;

namespace {

enum class Outcome { Error, Absent };

struct StartCase {
    const char* name;
    Outcome outcome;
    // Prepares Program()/rdp.dat; `root` is the test's root folder.
    void (*prepare)(const std::string& file, const std::string& root);
};

const StartCase StartCases[] = {
    {"Unreadable", Outcome::Error,
     [](const std::string& file, const std::string&) {
         WriteBytes(file, "A001|127.0.0.1|3389|Administrator||0\r\n", 0000);
     }},
    {"Utf8MarkThenInvalidBytes", Outcome::Error,
     [](const std::string& file, const std::string&) {
         WriteBytes(file, "\xEF\xBB\xBF" "A001|127.0.0.1|3389|Administrator||0\r\nbad \xC3\x28 byte\r\n");
     }},
    {"Utf16MarkThenOneByte", Outcome::Error,
     [](const std::string& file, const std::string&) { WriteBytes(file, "\xFF\xFE" "A"); }},
    {"DirectoryNamedRdpDat", Outcome::Absent,
     [](const std::string& file, const std::string&) {
         ::mkdir(file.c_str(), 0755);
         WriteBytes(file + "/inside", "keep me\n");
     }},
    {"DanglingLink", Outcome::Absent,
     [](const std::string& file, const std::string& root) {
         ASSERT_EQ(::symlink((root + "/nowhere/rdp.dat").c_str(), file.c_str()), 0);
     }},
    {"LinkToDirectory", Outcome::Absent,
     [](const std::string& file, const std::string& root) {
         ::mkdir((root + "/elsewhere").c_str(), 0755);
         ASSERT_EQ(::symlink((root + "/elsewhere").c_str(), file.c_str()), 0);
     }},
};

void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<StartCase>& info)
{
    return info.param.name;
}

}  // namespace

class StartupTest : public HardeningTest, public ::testing::WithParamInterface<StartCase> {
protected:
    void SetUp() override
    {
        HardeningTest::SetUp();
        GetParam().prepare(HostFile(), Root());
        before_ = Take(HostFile());
        namesBefore_ = NamesIn(Program());
        rootBefore_ = NamesIn(Root());
    }

    // Nothing at or beside the name was written, replaced, created or re-permissioned.
    void ExpectUntouched()
    {
        EXPECT_EQ(Take(HostFile()), before_);
        if (S_ISDIR(before_.Mode)) {
            EXPECT_EQ(ReadBytes(HostFile() + "/inside"), "keep me\n");
        }
        EXPECT_FALSE(Exists(Root() + "/nowhere")) << "the link's target was created";
        EXPECT_EQ(NamesIn(Root()), rootBefore_);
    }

    Snapshot before_;
    std::vector<std::string> namesBefore_, rootBefore_;
};

TEST_P(StartupTest, StoreStopsOrStartsEmptyAndLeavesFileAlone)
{
    if (std::string(GetParam().name) == "Unreadable" && ::geteuid() == 0)
        GTEST_SKIP() << "root reads any file; the program case below drops to another user";
    if (GetParam().outcome == Outcome::Error) {
        try {
            StartStore();
            ADD_FAILURE() << "start-up went on with " << GetParam().name;
        } catch (const HostFileError& error) {
            EXPECT_FALSE(error.kind().empty());
            EXPECT_NE(std::string(error.what()).find("rdp.dat"), std::string::npos) << error.what();
        }
    } else {
        ASSERT_NO_THROW(StartStore());
        ASSERT_TRUE(HostLines);
        EXPECT_TRUE(HostLines->Lines.empty());
        EXPECT_EQ(HostLines->Encoding, TextEncoding::None);
    }
    ExpectUntouched();
    EXPECT_EQ(NamesIn(Program()), namesBefore_);
}

#ifdef RDPBATCH_PROGRAM
// The real program beside the file, run without a display server: an error is printed and
// the exit code is 1 before any window; otherwise the program starts and keeps running.
TEST_P(StartupTest, ProgramExitsWithErrorOrRunsAndLeavesFileAlone)
{
    const std::string program = Program() + "rdpbatch";
    if (::link(RDPBATCH_PROGRAM, program.c_str()) != 0)
        std::filesystem::copy_file(RDPBATCH_PROGRAM, program);
    namesBefore_ = NamesIn(Program());

    // The same error the store gives in-process is what the program must report.
    std::string kind, text;
    if (GetParam().outcome == Outcome::Error && ::geteuid() != 0) {
        try {
            StartStore();
        } catch (const HostFileError& error) {
            kind = error.kind();
            text = error.what();
        }
        StoreShutdown();
    }
    const bool dropToNobody = std::string(GetParam().name) == "Unreadable" && ::geteuid() == 0;
    const auto environment = EnvironmentWith({{"QT_QPA_PLATFORM", "offscreen"},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"LANG", "C.UTF-8"},
                                              {"LC_ALL", nullptr},
                                              {"XDG_RUNTIME_DIR", nullptr}});
    const ProgramRun run = RunProgram({program}, environment,
                                    GetParam().outcome == Outcome::Error ? seconds(30) : seconds(3),
                                    dropToNobody ? Nobody : SameUser);

    if (GetParam().outcome == Outcome::Error) {
        ASSERT_TRUE(run.Finished) << "the program did not end within 30 s; stderr: " << run.Errors;
        EXPECT_EQ(run.ExitCode, 1) << run.Errors;
        EXPECT_NE(run.Errors.find("rdp.dat"), std::string::npos) << run.Errors;
        if (!kind.empty()) {
            EXPECT_NE(run.Errors.find(kind), std::string::npos) << run.Errors;
            EXPECT_NE(run.Errors.find(text), std::string::npos) << run.Errors;
        } else if (std::string(GetParam().name) == "Unreadable") {
            EXPECT_NE(run.Errors.find(std::strerror(EACCES)), std::string::npos) << run.Errors;
        }
    } else {
        EXPECT_FALSE(run.Finished) << "the program ended (code " << run.ExitCode << ") instead of starting empty; stderr: "
                                 << run.Errors;
    }
    ExpectUntouched();
    EXPECT_EQ(NamesIn(Program()), namesBefore_);
}

class ProgramStartTest : public HardeningTest {};

// The program ignores SIGPIPE for its whole run, from its start on: a write to a pipe or a
// connection whose reader has gone (a client's, a server's) fails instead of ending it, and the
// clients it follows keep that.
TEST_F(ProgramStartTest, ProgramIgnoresBrokenPipesForItsWholeRun)
{
    const unsigned long long brokenPipe = 1ull << (SIGPIPE - 1);
    ASSERT_EQ(SignalSet(::getpid(), "SigIgn") & brokenPipe, 0u) << "the program would inherit it from the test";
    const std::string program = Program() + "rdpbatch";
    if (::link(RDPBATCH_PROGRAM, program.c_str()) != 0)
        std::filesystem::copy_file(RDPBATCH_PROGRAM, program);
    const std::string log = Root() + "/program.log";
    ChildProcess running({program},
                         EnvironmentWith({{"QT_QPA_PLATFORM", "offscreen"},
                                          {"PATH", "/usr/bin:/bin"},
                                          {"LANG", "C.UTF-8"},
                                          {"LC_ALL", nullptr},
                                          {"XDG_RUNTIME_DIR", nullptr}}),
                         log);
    ASSERT_GT(running.Pid(), 0);
    EXPECT_TRUE(WaitUntil([&] { return (SignalSet(running.Pid(), "SigIgn") & brokenPipe) != 0; }, seconds(10)))
        << ReadBytes(log);
    EXPECT_TRUE(running.Running()) << ReadBytes(log);
}
#endif

INSTANTIATE_TEST_SUITE_P(HostFiles, StartupTest, ::testing::ValuesIn(StartCases), CaseName);
