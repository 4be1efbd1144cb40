// File access beneath the store and the profile: kinds of names, private files, removal.

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <stdexcept>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include "processes.h"
#endif

#include "files.h"
#include "filesystem.h"
#include "text.h"
#include "textfile.h"
#include "unicode.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ModeOf;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::U16;
using testsupport::WriteBytes;

// The kind belongs to what a name leads to, not to the name itself: a link to a file is Regular,
// and a link that leads nowhere is Missing. A folder is Other, so callers that want something
// readable have to ask for Regular and not just for "not Missing".
TEST(FileAccess, KindsOfNames)
{
    TempFolder folder;
    WriteBytes(folder / "file", "x");
    fs::create_directory(folder / "dir");
    EXPECT_EQ(KindOfFile(U16(folder / "file")), FileKind::Regular);
    EXPECT_EQ(KindOfFile(U16(folder / "dir")), FileKind::Other);
    EXPECT_EQ(KindOfFile(U16(folder / "missing")), FileKind::Missing);
    // Here the folder above is absent too. Windows reports that with another error code than an
    // absent file, and both have to come out as Missing.
    EXPECT_EQ(KindOfFile(U16(folder / "missing" / "deeper")), FileKind::Missing);
#ifndef _WIN32
    fs::create_symlink(folder / "file", folder / "link");
    fs::create_symlink(folder / "gone", folder / "dangling");
    // A link to itself fails to resolve with ELOOP, not with the ENOENT of the dangling one, so
    // the two take different error paths to the same answer.
    fs::create_symlink(folder / "loop", folder / "loop");
    EXPECT_EQ(KindOfFile(U16(folder / "link")), FileKind::Regular);
    EXPECT_EQ(KindOfFile(U16(folder / "dangling")), FileKind::Missing);
    EXPECT_EQ(KindOfFile(U16(folder / "loop")), FileKind::Missing);
#endif
}

TEST(FileAccess, ReadWholeFileAndItsFailure)
{
    TempFolder folder;
    // The factor 7 is odd, so the low byte runs through all 256 values before it repeats. Zero
    // bytes, CR and LF are among them: a read that stopped at a zero or translated line ends would
    // give another text.
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    WriteBytes(folder / "big", big);
    EXPECT_EQ(ReadWholeFile(U16(folder / "big")), big);
    WriteBytes(folder / "empty", "");
    EXPECT_EQ(ReadWholeFile(U16(folder / "empty")), "");
#ifndef _WIN32
    // A file whose size the system reports as 0 is still read to its end.
    EXPECT_NE(ReadWholeFile(u"/proc/self/status").find("Name:"), std::string::npos);
#endif
    try {
        ReadWholeFile(U16(folder / "missing"));
        FAIL() << "read";
    } catch (const FileError& error) {
        // The failure is told apart by the text in kind(), and the message has to contain the full
        // path in UTF-8.
        EXPECT_EQ(error.kind(), "EFOpenError");
        EXPECT_NE(std::string(error.what()).find((folder / "missing").u8string()), std::string::npos);
    }
}

// The stamp a save gives is the one the file in place has (on Linux taken after the rename,
// which moves the change time); a save that keeps an existing file writes nothing and leaves
// nothing beside it.
TEST(FileAccess, SaveGivesItsFilesStampAndKeepsAFileWhenAskedTo)
{
    TempFolder folder;
    const std::u16string path = U16(folder / "rdp.dat");
    // Both modes start without a file, so both have to write. Keep goes first and its file is
    // removed at the end of the pass; the file of the Replace pass stays, because the check after
    // the loop needs one in place.
    for (const ExistingFile existing : {ExistingFile::Keep, ExistingFile::Replace}) {
        const ReplaceOutcome outcome = ReplaceFile(path, "first\r\n", existing);
        EXPECT_TRUE(outcome.Written);
        EXPECT_EQ(ReadBytes(folder / "rdp.dat"), "first\r\n");
        FileStamp now;
        ASSERT_TRUE(StampOfFile(path, now));
        // Stamp means something only when Stamped is true, hence the stop here before the two
        // stamps are compared.
        ASSERT_TRUE(outcome.Stamped);
        EXPECT_TRUE(outcome.Stamp == now);
        // "first" and CR LF make 5 + 2 = 7 bytes, so the line end reached the disk untranslated
        // and uncounted bytes would show.
        EXPECT_EQ(outcome.Stamp.Size, 7u);
        if (existing == ExistingFile::Keep)
            fs::remove(folder / "rdp.dat");
    }
    const ReplaceOutcome kept = ReplaceFile(path, "second\r\n", ExistingFile::Keep);
    EXPECT_FALSE(kept.Written);
    EXPECT_EQ(ReadBytes(folder / "rdp.dat"), "first\r\n");
    // The listing has to hold the one name, which also shows that the earlier saves left no
    // temporary file behind.
    EXPECT_EQ(testsupport::NamesIn(folder.Path()), std::vector<std::string>{"rdp.dat"});
}

// One name with Chinese characters and a space goes through saving, reading, private writing and
// removal, so a function that converted the UTF-16 name differently from the others would miss the
// file.
TEST(FileAccess, NamesOutsideAscii)
{
    TempFolder folder;
    const fs::path file = folder / fs::u8path("主机 列表.dat");
    ReplaceFile(U16(file), "abc");
    EXPECT_EQ(ReadBytes(file), "abc");
    EXPECT_EQ(ReadWholeFile(U16(file)), "abc");
    EXPECT_TRUE(WritePrivateFile(U16(file), "def"));
    EXPECT_EQ(ReadBytes(file), "def");
    EXPECT_TRUE(RemoveFile(U16(file)));
    EXPECT_FALSE(fs::exists(file));
    // The second removal finds nothing and reports it through its result, not by throwing.
    EXPECT_FALSE(RemoveFile(U16(file)));
}

#ifndef _WIN32

// The old file is readable by others and longer than the new text. If it were merely overwritten,
// the tail of the old content or the mode 0666 would remain.
TEST(FileAccess, PrivateFileIsOwnerOnlyEvenOverAnOpenOne)
{
    TempFolder folder;
    const fs::path file = folder / "temprdp.rdp";
    WriteBytes(file, "old and longer content");
    // The mode is set explicitly, since the one a new file gets depends on the umask of whoever
    // runs the tests.
    fs::permissions(file, static_cast<fs::perms>(0666));
    ASSERT_TRUE(WritePrivateFile(U16(file), "new"));
    EXPECT_EQ(ReadBytes(file), "new");
    EXPECT_EQ(ModeOf(file), 0600u);
}

// A link already sitting at the path has to be replaced by a new file. Opening the path for
// writing in the usual way would follow the link and overwrite its target.
TEST(FileAccess, PrivateFileNeverGoesThroughAPlantedLink)
{
    TempFolder folder;
    TempFolder elsewhere;
    const fs::path file = folder / "temprdp.rdp";
    WriteBytes(elsewhere / "victim", "victim's data");
    fs::create_symlink(elsewhere / "victim", file);
    ASSERT_TRUE(WritePrivateFile(U16(file), "profile"));
    EXPECT_EQ(ReadBytes(elsewhere / "victim"), "victim's data");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(ReadBytes(file), "profile");
    EXPECT_EQ(ModeOf(file), 0600u);

    // A dangling link must not create its target either.
    fs::remove(file);
    fs::create_symlink(elsewhere / "created", file);
    ASSERT_TRUE(WritePrivateFile(U16(file), "profile"));
    EXPECT_FALSE(fs::exists(elsewhere / "created"));
}

// A file larger than the memory the process may have: the read fails with the allocation,
// and the file is closed all the same.
TEST(FileAccess, ReadWholeFileClosesTheFileWhenItsBufferCannotGrow)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a limit on the address space would stop the sanitizer itself";
#else
    TempFolder folder;
    const fs::path file = folder / "huge.dat";
    WriteBytes(file, "");
    fs::resize_file(file, std::uintmax_t{4} << 30);  // sparse: no disk space used
    // The lowered limit holds for the process that sets it, so the work runs in a child and the
    // later tests keep their memory. The outcome comes back as text and is compared in the parent.
    const std::string result = testsupport::RunInChild([&] {
        // Listing the folder opens a descriptor of its own. It is counted before and after alike,
        // so it cancels out in the difference.
        const auto openFiles = [] {
            return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
        };
        // Room for what the process holds now and a little more, far less than the file.
        long pages = 0;
        // The first number in statm is the size of the address space in pages. Times the page
        // size, plus 256 MiB, it gives the limit; the file of 4 GiB cannot fit into that.
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
        const rlimit limit{room, room};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            return std::string("no limit");
        const auto before = openFiles();
        // Either exception will do: bad_alloc when the memory is refused, length_error when the
        // size exceeds what a string can hold.
        try {
            ReadWholeFile(U16(file));
            return std::string("read");
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        return "thrown, open files " + std::to_string(openFiles() - before);
    });
    EXPECT_EQ(result, "thrown, open files 0");
#endif
}

// Failure is a false result, not an exception. A folder standing at the path must survive the
// attempt, and a parent that does not exist is a failure as well.
TEST(FileAccess, PrivateFileFailsWhereNothingCanBeWritten)
{
    TempFolder folder;
    fs::create_directory(folder / "dir");
    EXPECT_FALSE(WritePrivateFile(U16(folder / "dir"), "x"));
    EXPECT_TRUE(fs::is_directory(folder / "dir"));
    EXPECT_FALSE(WritePrivateFile(U16(folder / "missing" / "x"), "x"));
}

#endif

}  // namespace

#include "apppath.h"
#include "pub.h"

namespace {

// Folder and name put together give the path again, because the folder keeps its last separator. A
// path without a separator has an empty folder, and on Windows the colon of a drive ends the
// folder too.
TEST(ProgramFolder, FolderAndNameOfPath)
{
    const struct {
        std::u16string Path;
        std::u16string Folder;
        std::u16string Name;
    } cases[] = {
        {u"/opt/rdpbatch/rdpbatch", u"/opt/rdpbatch/", u"rdpbatch"},
        {u"/rdpbatch", u"/", u"rdpbatch"},
        {u"/a b/主机/rdpbatch", u"/a b/主机/", u"rdpbatch"},
        {u"rdpbatch", u"", u"rdpbatch"},
        {u"", u"", u""},
#ifdef _WIN32
        {u"C:\\Tools\\rdpbatch.exe", u"C:\\Tools\\", u"rdpbatch.exe"},
        {u"C:rdpbatch.exe", u"C:", u"rdpbatch.exe"},
        {u"\\\\server\\share\\rdpbatch.exe", u"\\\\server\\share\\", u"rdpbatch.exe"},
        {u"C:\\Tools/rdpbatch.exe", u"C:\\Tools/", u"rdpbatch.exe"},
#else
        // "\" and ":" are ordinary characters in a Linux file name.
        {u"/opt/a\\b/rdp:batch", u"/opt/a\\b/", u"rdp:batch"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.Path));
        EXPECT_EQ(FolderOfPath(c.Path), c.Folder);
        EXPECT_EQ(NameOfPath(c.Path), c.Name);
    }
}

TEST(ProgramFolder, StartUpTakesTheRunningProgramsFolder)
{
    const std::u16string executable = ExecutablePath();
    ASSERT_FALSE(executable.empty());
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(Utf16ToUtf8(executable))));
    StoreStartup();
    // Copied before the shutdown, so the checks below do not depend on what that leaves in
    // AppPath.
    const std::u16string folder = AppPath;
    StoreShutdown();
    ASSERT_FALSE(folder.empty());
#ifdef _WIN32
    EXPECT_EQ(folder.back(), u'\\');
#else
    EXPECT_EQ(folder.back(), u'/');
#endif
    // AppPath has to be the beginning of the executable's own path, character for character; the
    // next check joins the remainder to it and expects the executable again.
    EXPECT_EQ(folder, executable.substr(0, folder.size()));
    EXPECT_EQ(fs::u8path(Utf16ToUtf8(folder)) / fs::u8path(Utf16ToUtf8(executable.substr(folder.size()))),
              fs::u8path(Utf16ToUtf8(executable)));
}

}  // namespace
