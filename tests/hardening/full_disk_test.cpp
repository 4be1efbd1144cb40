// A save that cannot be completed (the disk is full, or the process may not write files that
// large) must say which file and why, leave "rdp.dat" exactly as it was, and put memory and
// the list back so that all three agree; once space is there again, the same command works
// once. Driven through the command code the windows use, with a real full file system.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "RdpCrypt.h"
#include "hardeningtest.h"
#include "pub.h"
#include "textfile.h"

using namespace hardening;
using namespace testsupport;

namespace {

enum class Fault { SmallTmpfs, FileSizeLimit };
enum class Command { Add, Modify, Delete };

struct Case {
    Fault fault;
    Command command;
};

std::string Name(const Case& c)
{
    const char* fault = c.fault == Fault::SmallTmpfs ? "FullTmpfs" : "FileSizeLimit";
    const char* command = c.command == Command::Add ? "Add" : c.command == Command::Modify ? "Modify" : "Delete";
    return std::string(fault) + "_" + command;
}

std::string Name(const ::testing::TestParamInfo<Case>& info)
{
    return Name(info.param);
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << Name(c);
}

// Mounts made by this process stay inside it: a private mount namespace, so a test that dies
// leaves no tmpfs behind. Empty when that worked, else why not.
std::string PrivateMounts()
{
    static const std::string failure = []() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("no mount namespace of its own: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::string reason = std::string("cannot make the mounts under \"/\" private: ") + std::strerror(errno);
            if (errno == EINVAL)
                reason += " (\"/\" is not a mount point, as in a chroot)";
            return reason;
        }
        return {};
    }();
    return failure;
}

}  // namespace

class FullDiskTest : public HardeningTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        HardeningTest::SetUp();
        if (GetParam().fault == Fault::SmallTmpfs) {
            if (::geteuid() != 0)
                GTEST_SKIP() << "mounting a small tmpfs needs root; the file-size limit cases still run";
            // A machine that cannot give this test a small file system of its own skips the
            // full-disk cases; the file-size limit cases still run.
            const std::string failure = PrivateMounts();
            if (!failure.empty())
                GTEST_SKIP() << failure;
            if (::mount("tmpfs", Program().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
                GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
            mounted_ = true;
        }
        SetUserInterface(&ui_);
        // The key exists before the disk fills up: protection is not what is tested here.
        ASSERT_FALSE(ProtectPassword(u"x").empty());
        TextLines text;
        text.Encoding = TextEncoding::Utf8;
        for (const char* name : {"first", "second", "third"})
            text.Lines.push_back(U16(std::string(name) + "|" + name + ".example|3389|admin|") +
                                 ProtectPassword(U16(std::string(name) + " secret")) + u"|1");
        WriteBytes(HostFile(), EncodeTextLines(text.Lines, text.Encoding), 0600);
        StartStore();
        LoadList(main_, rows_);
        ASSERT_EQ(main_.Rows.size(), 3u);
    }

    void TearDown() override
    {
        LiftFault();
        if (mounted_)
            ::umount2(Program().c_str(), MNT_DETACH);
        HardeningTest::TearDown();
    }

    // Fills the disk, or lowers the file size limit below anything a save writes.
    void ImposeFault()
    {
        if (GetParam().fault == Fault::SmallTmpfs) {
            const int fd = ::open((Program() + "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            const std::string block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ASSERT_EQ(errno, ENOSPC);
            // The last partial block too.
            while (::write(fd, block.data(), 1) > 0) {
            }
            ::close(fd);
        } else {
            ::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &savedLimit_);
            rlimit tight = savedLimit_;
            tight.rlim_cur = 16;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
            limited_ = true;
        }
    }

    void LiftFault()
    {
        if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &savedLimit_);
            limited_ = false;
        }
        if (mounted_)
            ::unlink((Program() + "filler").c_str());
    }

    std::string ExpectedReason() const
    {
        return std::strerror(GetParam().fault == Fault::SmallTmpfs ? ENOSPC : EFBIG);
    }

    // Runs the command as the window would: open the dialog (when there is one) and confirm.
    void RunCommand()
    {
        switch (GetParam().command) {
        case Command::Add:
            ConfirmAdd(dialog_, main_, rows_);
            break;
        case Command::Modify:
            ConfirmModify(dialog_, main_, rows_);
            break;
        case Command::Delete:
            DeleteCommand(main_, rows_);
            break;
        }
    }

    void OpenCommand()
    {
        main_.Selected = 1;
        if (GetParam().command == Command::Add) {
            AddCommand(dialog_);
            dialog_.Fill(u"fourth", u"fourth.example", u"3390", u"admin", u"fourth secret", 2);
        } else if (GetParam().command == Command::Modify) {
            ModifyCommand(main_, rows_, dialog_);
            ASSERT_EQ(dialog_.BoxText(EntryBox::Password), u"second secret");
            dialog_.SetBoxText(EntryBox::Name, u"second, renamed");
        }
    }

    // The list, the row map, memory and the file tell the same story.
    void ExpectAllAgree()
    {
        testsupport::ExpectListShowsHostLines(main_, rows_);
        TextLines onDisk;
        ASSERT_TRUE(LoadTextLines(U16(HostFile()), onDisk));
        EXPECT_EQ(onDisk.Lines, HostLines->Lines);
    }

    SleepingUserInterface ui_;
    FakeMainWindow main_;
    FakeDialog dialog_;
    HostRowMap rows_;
    bool mounted_ = false;
    bool limited_ = false;
    rlimit savedLimit_ = {};
};

TEST_P(FullDiskTest, FailedSaveNamesFileAndReasonAndChangesNothing)
{
    OpenCommand();
    const Snapshot fileBefore = Take(HostFile());
    const auto linesBefore = HostLines->Lines;
    const auto rowsBefore = main_.RowTexts();
    const auto mapBefore = rows_.RowLines;

    ImposeFault();
    RunCommand();
    LiftFault();

    ASSERT_EQ(ui_.Errors.size(), 1u) << "a failed save must be reported once";
    const std::string error = U8(ui_.Errors[0]);
    EXPECT_NE(error.find(HostFile()), std::string::npos) << error;
    EXPECT_NE(error.find(ExpectedReason()), std::string::npos) << error;
    EXPECT_EQ(Take(HostFile()), fileBefore);
    EXPECT_EQ(HostLines->Lines, linesBefore);
    EXPECT_EQ(main_.RowTexts(), rowsBefore);
    EXPECT_EQ(rows_.RowLines, mapBefore);
    if (GetParam().command != Command::Delete) {
        EXPECT_TRUE(dialog_.Open) << "the dialog stays open for a retry";
    }
    // A failed save leaves no half-written temporary file filling the disk (the empty lock
    // file beside the catalogue stays, as after every change).
    EXPECT_EQ(NamesIn(Program()), (std::vector<std::string>{"rdp.dat", "rdp.dat.lock"}));
    ExpectAllAgree();

    // With room again the same confirm succeeds, exactly once.
    RunCommand();
    EXPECT_EQ(ui_.Errors.size(), 1u);
    const std::size_t expectedLines = GetParam().command == Command::Add      ? 4
                                      : GetParam().command == Command::Delete ? 2
                                                                              : 3;
    EXPECT_EQ(HostLines->Lines.size(), expectedLines);
    EXPECT_EQ(main_.Rows.size(), expectedLines);
    if (GetParam().command != Command::Delete) {
        EXPECT_FALSE(dialog_.Open);
    }
    if (GetParam().command == Command::Modify) {
        EXPECT_EQ(main_.Rows[1].Caption, u"second, renamed");
    }
    ExpectAllAgree();
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDiskTest,
                         ::testing::Values(Case{Fault::SmallTmpfs, Command::Add},
                                           Case{Fault::SmallTmpfs, Command::Modify},
                                           Case{Fault::SmallTmpfs, Command::Delete},
                                           Case{Fault::FileSizeLimit, Command::Add},
                                           Case{Fault::FileSizeLimit, Command::Modify},
                                           Case{Fault::FileSizeLimit, Command::Delete}),
                         [](const ::testing::TestParamInfo<Case>& tested) { return Name(tested); });
