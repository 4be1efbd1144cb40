// The legacy code page as the real system gives it. These tests run in processes of their own
// whose locale is set from outside (the code page is taken once per run): GbkCodePage under
// zh_CN.GBK (on Linux a generated locale, under Wine LC_ALL=zh_CN.UTF-8, which gives code page
// 936), PlainCLocale under the C locale.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "codepage.h"
#include "filesystem.h"
#include "hostentry.h"
#include "pub.h"
#include "environment.h"
#include "files.h"
#include "text.h"
#include "textfile.h"
#include "unicode.h"

namespace {

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::U16;
using testsupport::WriteBytes;

// "主机|10.0.0.1|3389|管理员|" in GBK.
const std::string GbkHead = "\xD6\xF7\xBB\xFA|10.0.0.1|3389|\xB9\xDC\xC0\xED\xD4\xB1|";

class GbkCodePage : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(AnsiCodePage(), 936u)
            << "run under a GBK locale (scripts/install-deps.sh test generates zh_CN.GBK)";
    }
};

TEST_F(GbkCodePage, FileWithoutMarkRoundTripsByteForByte)
{
    TempFolder folder;
    const std::string bytes = GbkHead + "AB|0\r\n\r\n" + GbkHead + "CD|1\r\n";
    WriteBytes(folder / "rdp.dat", bytes);
    TextLines text;
    ASSERT_TRUE(LoadTextLines(U16(folder / "rdp.dat"), text));
    EXPECT_EQ(text.Encoding, TextEncoding::Ansi);
    ASSERT_EQ(text.Lines.size(), 3u);
    EXPECT_EQ(text.Lines[0], u"主机|10.0.0.1|3389|管理员|AB|0");
    EXPECT_EQ(text.Lines[1], u"");
    SaveTextLines(U16(folder / "rdp.dat"), text);
    EXPECT_EQ(ReadBytes(folder / "rdp.dat"), bytes);
}

TEST_F(GbkCodePage, CharactersOutsideTheCodePage)
{
    EXPECT_EQ(Utf16ToAnsi(u"主机 é €"), "\xD6\xF7\xBB\xFA \xA8\xA6 \x80");
    EXPECT_EQ(Utf16ToAnsi(u"a\xD83D\xDE00" u"b"), "a?b") << "a character with no look-alike";
    EXPECT_EQ(Utf16ToAnsi(u"a\xD800" u"b"), "a?b") << "a lone surrogate";
#ifndef _WIN32
    EXPECT_EQ(AnsiToUtf16("\xD6\xF7\x81\x20\xFF" "a\xD6"), u"主\xFFFD \xFFFD" u"a\xFFFD");
#endif
}

#ifndef _WIN32
// One character the code page cannot hold is written as one character: a look-alike where the
// locale's transliteration has a single one for a BMP character, else "?", never a longer
// stand-in; so the bytes are the same on every C library release (glibc 2.41 made U+1F600 ":-D",
// U+1CCD6 "A").
TEST_F(GbkCodePage, OneCharacterForOne)
{
    struct Case {
        std::u16string Text;
        std::string Bytes;
    };
    const Case cases[] = {
        {u"ő Ł ạ ñ", "o L a n"},
        {u"ﬁle", "?le"},
        {u"© ™ ½", "? ? ?"},
        {u"æß", "??"},
        {u"„x‹", "?x<"},
        {u"\xD83D\xDE00|\xD83D\xDE03|\xD83D\xDE09", "?|?|?"},
        {u"\xD835\xDC00|\xD83C\xDD30|\xD833\xDCD6", "?|?|?"},  // beyond the BMP: never a look-alike
        {u"主ő\xD83D\xDE00机", "\xD6\xF7o?\xBB\xFA"},
        {u"\xDE00", "?"},
        {u"a\xD83D", "a?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf16ToAnsi(c.Text), c.Bytes) << Utf16ToUtf8(c.Text);
    EXPECT_EQ(Utf16ToAnsi(std::u16string(3000, u'\x33AF')), std::string(3000, '?'))
        << "each of many characters without a single look-alike";
}

// The same rule over every character of the BMP and of plane 1 (emoji, and the characters
// later glibc releases added stand-ins for): each is written as exactly one character.
TEST_F(GbkCodePage, EveryCharacterIsWrittenAsOneCharacter)
{
    std::u16string text;
    std::size_t characters = 0;
    for (char32_t c = 1; c < 0x20000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (c < 0x10000) {
            text.push_back(static_cast<char16_t>(c));
        } else {
            text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        ++characters;
    }
    const std::u16string back = AnsiToUtf16(Utf16ToAnsi(text));
    EXPECT_EQ(back.size(), characters) << "GBK holds no character beyond the BMP: each comes back as one unit";
    EXPECT_EQ(back.find(u'\xFFFD'), std::u16string::npos) << "only whole characters are written";
}
#endif

TEST_F(GbkCodePage, NameTheCodePageCannotHoldComesBackChanged)
{
    testsupport::KeyHome key;
    TempFolder app;
    StoreStartupIn(app.WithSeparator());
    HostLines->Lines.push_back(ComposeHostLine({u"机房\xD83D\xDE00", u"h", u"1", u"u", u"pw", u"0"}));
    SaveHostLines();
    StoreShutdown();
    const std::string bytes = ReadBytes(app / "rdp.dat");
    EXPECT_EQ(bytes.substr(0, 6), "\xBB\xFA\xB7\xBF?|") << "GBK, no mark";

    StoreStartupIn(app.WithSeparator());
    ASSERT_EQ(HostLines->Lines.size(), 1u);
    const HostEntry entry = EntryFromPieces(SplitHostLine(HostLines->Lines[0]));
    EXPECT_EQ(entry.Name, u"机房?");
    EXPECT_EQ(entry.Password, u"pw");
    StoreShutdown();
}

TEST_F(GbkCodePage, MarkedFilesKeepTheirEncoding)
{
    TempFolder folder;
    const std::string bytes = "\xEF\xBB\xBF\xE4\xB8\xBB\xF0\x9F\x98\x80\r\n";
    WriteBytes(folder / "rdp.dat", bytes);
    TextLines text;
    ASSERT_TRUE(LoadTextLines(U16(folder / "rdp.dat"), text));
    EXPECT_EQ(text.Lines, std::vector<std::u16string>{u"主\xD83D\xDE00"});
    SaveTextLines(U16(folder / "rdp.dat"), text);
    EXPECT_EQ(ReadBytes(folder / "rdp.dat"), bytes);
}

#ifndef _WIN32
// Names on the file system are bytes in the locale's encoding: a Chinese folder name is GBK
// here. A byte that starts no GBK character is held as an escape, so every name comes back
// as the very bytes it was.
TEST_F(GbkCodePage, PathsAreReadInTheLocalesEncodingAndWrittenBackExactly)
{
    const struct {
        const char* Name;
        std::string Bytes;
        std::u16string Text;
    } cases[] = {
        {"GBK folder", "/tmp/\xD6\xD0\xCE\xC4 \xD6\xF7\xBB\xFA/rdp.dat", u"/tmp/中文 主机/rdp.dat"},
        {"byte that starts no character", "/a\xFF/b", u"/a\xDCFF/b"},
        {"character cut off at the end", "/a/\xD6", u"/a/\xDCD6"},
        {"UTF-8 name read as GBK", "/\xE4\xB8\xAD", u"/\x6D93\xDCAD"},
        {"ASCII", "/home/user/rdpbatch", u"/home/user/rdpbatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PathFromNative(c.Bytes), c.Text);
        std::string bytes;
        EXPECT_TRUE(PathToNative(c.Text, bytes));
        EXPECT_EQ(bytes, c.Bytes);
    }

    // Any bytes at all: runs of high bytes, GBK trail bytes that look like ASCII ("\" and "@").
    std::mt19937 random(20240229);
    const std::string alphabet = "/a\\@\x7F\x80\x81\xA1\xD6\xD0\xFE\xFF";
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(1 + random() % 12, '\0');
        for (char& byte : bytes)
            byte = alphabet[random() % alphabet.size()];
        std::string back;
        ASSERT_TRUE(PathToNative(PathFromNative(bytes), back)) << testing::PrintToString(bytes);
        ASSERT_EQ(back, bytes);
    }

    // A character GBK cannot hold names nothing here; it is never made into a look-alike.
    std::string bytes;
    EXPECT_FALSE(PathToNative(u"/tmp/\xD83D\xDE00", bytes));
    EXPECT_FALSE(PathToNative(u"/tmp/\xD800", bytes)) << "a lone surrogate that is no escape";
}

// The program in a folder with a Chinese name finds its catalogue there and saves it there.
TEST_F(GbkCodePage, ProgramInAChineseFolderLoadsAndSavesItsCatalogue)
{
    namespace fs = std::filesystem;
    testsupport::KeyHome key;
    TempFolder root;
    const std::string folderName = "\xB9\xDC\xC0\xED \xD6\xF7\xBB\xFA";  // "管理 主机" in GBK
    const fs::path folder = root.Path() / folderName;
    fs::create_directory(folder);
    fs::copy_file(PROGRAM_FOLDER_STORE, folder / "rdpbatch");
    const std::string catalogue = GbkHead + "AB|0\r\n";
    WriteBytes(folder / "rdp.dat", catalogue);

    testsupport::SetEnvironment("RDPBATCH_TEST_PROGRAM", (folder / "rdpbatch").string());
    FILE* run = ::popen("timeout 20 \"$RDPBATCH_TEST_PROGRAM\" 2>&1", "r");
    ASSERT_TRUE(run);
    std::string output;
    char buffer[512];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, run))
        output.append(buffer, got);
    EXPECT_EQ(::pclose(run), 0) << output;
    testsupport::UnsetEnvironment("RDPBATCH_TEST_PROGRAM");

    EXPECT_EQ(output, "folder=" + folder.string() + "/\nshown=" + root.Path().string() +
                          "/\xE7\xAE\xA1\xE7\x90\x86 \xE4\xB8\xBB\xE6\x9C\xBA/\nloaded=1\nsaved\n");
    const std::string saved = ReadBytes(folder / "rdp.dat");
    EXPECT_EQ(saved.substr(0, GbkHead.size()), GbkHead) << "the loaded host, still in GBK";
    EXPECT_NE(saved.find("\r\nadded|10.0.0.9|3389|admin|"), std::string::npos) << saved;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{folderName}) << "nothing was made under another name";
}

TEST(PlainCLocale, CountsAsUtf8)
{
    EXPECT_EQ(AnsiCodePage(), 65001u);
    TempFolder folder;
    WriteBytes(folder / "rdp.dat", "\xE4\xB8\xBB|x\r\n");
    TextLines text;
    ASSERT_TRUE(LoadTextLines(U16(folder / "rdp.dat"), text));
    EXPECT_EQ(text.Encoding, TextEncoding::Ansi);
    EXPECT_EQ(text.Lines, std::vector<std::u16string>{u"主|x"});
    SaveTextLines(U16(folder / "rdp.dat"), text);
    EXPECT_EQ(ReadBytes(folder / "rdp.dat"), "\xEF\xBB\xBF\xE4\xB8\xBB|x\r\n") << "65001 writes the UTF-8 mark";
}
#endif

}  // namespace
