// The legacy code page as the real system gives it. These tests run in processes of their own
// whose locale is set from outside (the code page is taken once per run): GbkCodePage under
// zh_CN.GBK (on Linux a generated locale, under Wine LC_ALL=zh_CN.UTF-8, which gives code page
// 936), PlainCLocale under the C locale.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

#include "RdpCrypt.h"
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

// On a Chinese system (and in a new catalogue, written in the ANSI code page) a host named in
// characters GBK cannot hold was saved as "?": after a restart Modify of that row added a
// second host and Delete did nothing. The file is saved in UTF-8 with the mark instead, which
// both editions read as every character it is.
TEST_F(GbkCodePage, NameTheCodePageCannotHoldIsSavedInUtf8WithTheMark)
{
    testsupport::KeyHome key;
    const std::u16string names[] = {u"机房\xD83D\xDE00", u"서버", u"ő"};
    for (const std::u16string& name : names) {
        SCOPED_TRACE(Utf16ToUtf8(name));
        for (const bool existing : {false, true}) {
            TempFolder app;
            const std::string password = Utf16ToUtf8(ProtectPassword(u"pw"));
            const std::string old = GbkHead + password + "|0\r\n";
            if (existing)
                WriteBytes(app / "rdp.dat", old);
            StoreStartupIn(app.WithSeparator());
            const std::u16string line = ComposeHostLine({name, u"h", u"1", u"u", u"pw", u"0"});
            HostLineChangeResult result;
            SaveHostLineChange({HostLineChange::Kind::Add, 0, {}, line}, result);
            StoreShutdown();
            const std::string oldLine = existing ? "\xE4\xB8\xBB\xE6\x9C\xBA|10.0.0.1|3389|\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98|" + password + "|0\r\n" : "";
            EXPECT_EQ(ReadBytes(app / "rdp.dat"), "\xEF\xBB\xBF" + oldLine + Utf16ToUtf8(line) + "\r\n");

            StoreStartupIn(app.WithSeparator());
            ASSERT_EQ(HostLines->Lines.size(), existing ? 2u : 1u);
            EXPECT_EQ(HostLines->Lines.back(), line);
            SaveHostLineChange({HostLineChange::Kind::Delete, HostLines->Lines.size() - 1, line, {}}, result);
            EXPECT_NE(result.Position, HostLineChangeResult::None) << "the row is found";
            StoreShutdown();
        }
    }
}

// A file whose every line GBK holds stays GBK, byte for byte.
TEST_F(GbkCodePage, NamesTheCodePageHoldsStayInIt)
{
    TempFolder folder;
    WriteBytes(folder / "rdp.dat", GbkHead + "AB|0\r\n");
    TextLines text;
    ASSERT_TRUE(LoadTextLines(U16(folder / "rdp.dat"), text));
    text.Lines.push_back(u"新主机 é €|h|1|u|CD|0");
    SaveTextLines(U16(folder / "rdp.dat"), text);
    EXPECT_EQ(text.Encoding, TextEncoding::Ansi);
    EXPECT_EQ(ReadBytes(folder / "rdp.dat"), GbkHead + "AB|0\r\n\xD0\xC2\xD6\xF7\xBB\xFA \xA8\xA6 \x80|h|1|u|CD|0\r\n");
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

#endif

// Files without a byte-order mark, each read under every locale these tests run in: in the
// first reading that takes every byte (the ANSI code page, UTF-8, the legacy code page of a
// UTF-8 locale's language), else in the ANSI code page with every byte it cannot take held as
// its escape. One host is added and the file saved: every reading gives back the very bytes
// of the untouched lines, and the new line in the encoding the file is held in.
// In the table below: no reading takes every byte, so each line is read in the reading that
// takes it, a line that none takes with escapes, and written back byte for byte.
const TextEncoding Escaped = TextEncoding::None;

struct MarklessFile {
    const char* Label;
    unsigned CodePage;  // the file's own, 65001 for UTF-8
    std::string Bytes;
    std::vector<std::u16string> Lines;
    // How it is read under each locale run (LC_ALL).
    std::vector<std::pair<std::string, TextEncoding>> Readings;
};

// The host added, in the language of the code page it is saved in.
struct AddedLine {
    unsigned CodePage;
    std::u16string Text;
    std::string Bytes;
};
const AddedLine Added[] = {
    {936, u"新主机|10.0.0.9|3389|admin|E5F6|0", "\xD0\xC2\xD6\xF7\xBB\xFA|10.0.0.9|3389|admin|E5F6|0"},
    {950, u"新主機|10.0.0.9|3389|admin|E5F6|0", "\xB7s\xA5" "D\xBE\xF7|10.0.0.9|3389|admin|E5F6|0"},
    {932, u"新サーバー|10.0.0.9|3389|admin|E5F6|0", "\x90V\x83T\x81[\x83o\x81[|10.0.0.9|3389|admin|E5F6|0"},
    {1251, u"Новый|10.0.0.9|3389|admin|E5F6|0", "\xCD\xEE\xE2\xFB\xE9|10.0.0.9|3389|admin|E5F6|0"},
    {1252, u"Neü|10.0.0.9|3389|admin|E5F6|0", "Ne\xFC|10.0.0.9|3389|admin|E5F6|0"},
    {65001, u"新主机|10.0.0.9|3389|admin|E5F6|0", "\xE6\x96\xB0\xE4\xB8\xBB\xE6\x9C\xBA|10.0.0.9|3389|admin|E5F6|0"},
};

std::vector<MarklessFile> MarklessFiles()
{
    const TextEncoding legacy = TextEncoding::Legacy;
    const TextEncoding ansi = TextEncoding::Ansi;
    const TextEncoding utf8 = TextEncoding::Utf8WithoutMark;
    // Under a UTF-8 locale the ANSI reading is UTF-8 itself.
    const auto everyUtf8Locale = [](TextEncoding encoding) {
        std::vector<std::pair<std::string, TextEncoding>> readings;
        for (const char* locale : {"C.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8", "ja_JP.UTF-8", "ru_RU.UTF-8", "de_DE.UTF-8"})
            readings.emplace_back(locale, encoding);
        return readings;
    };
    std::vector<MarklessFile> files = {
        {"GBK", 936,
         "\xB7\xFE\xCE\xF1\xC6\xF7\xBC\xD7|10.0.0.1|3389|\xB9\xDC\xC0\xED\xD4\xB1|A1B2|0\r\n"
         "\xD6\xF7\xBB\xFA\xD2\xD2|10.0.0.2|3389|\xD3\xC3\xBB\xA7|C3D4|1\r\n",
         {u"服务器甲|10.0.0.1|3389|管理员|A1B2|0", u"主机乙|10.0.0.2|3389|用户|C3D4|1"},
         {{"C.UTF-8", legacy}, {"zh_CN.UTF-8", legacy}, {"zh_TW.UTF-8", legacy}, {"ja_JP.UTF-8", Escaped},
          {"ru_RU.UTF-8", legacy}, {"de_DE.UTF-8", legacy}, {"zh_CN.GBK", ansi}}},
        {"Big5", 950,
         "\xA6\xF8\xAA" "A\xBE\xB9\xA5\xD2|10.0.0.1|3389|\xBA\xDE\xB2z\xAD\xFB|A1B2|0\r\n"
         "\xA5" "D\xBE\xF7\xA4" "A|10.0.0.2|3389|\xA8\xCF\xA5\xCE\xAA\xCC|C3D4|1\r\n",
         {u"伺服器甲|10.0.0.1|3389|管理員|A1B2|0", u"主機乙|10.0.0.2|3389|使用者|C3D4|1"},
         {{"C.UTF-8", Escaped}, {"zh_CN.UTF-8", Escaped}, {"zh_TW.UTF-8", legacy}, {"ja_JP.UTF-8", legacy},
          {"ru_RU.UTF-8", legacy}, {"de_DE.UTF-8", legacy}, {"zh_CN.GBK", Escaped}}},
        {"ShiftJIS", 932,
         "\x83T\x81[\x83o\x81[\x8D" "b|10.0.0.1|3389|\x8A\xC7\x97\x9D\x8E\xD2|A1B2|0\r\n"
         "\x83z\x83X\x83g|10.0.0.2|3389|\x83\x86\x81[\x83U\x81[|C3D4|1\r\n",
         {u"サーバー甲|10.0.0.1|3389|管理者|A1B2|0", u"ホスト|10.0.0.2|3389|ユーザー|C3D4|1"},
         {{"C.UTF-8", legacy}, {"zh_CN.UTF-8", legacy}, {"zh_TW.UTF-8", Escaped}, {"ja_JP.UTF-8", legacy},
          {"ru_RU.UTF-8", legacy}, {"de_DE.UTF-8", Escaped}, {"zh_CN.GBK", ansi}}},
        {"CP1251", 1251,
         "\xD1\xE5\xF0\xE2\xE5\xF0|10.0.0.1|3389|\xC0\xE4\xEC\xE8\xED\xE8\xF1\xF2\xF0\xE0\xF2\xEE\xF0|A1B2|0\r\n"
         "\xD3\xE7\xE5\xEB|10.0.0.2|3389|\xCF\xEE\xEB\xFC\xE7\xEE\xE2\xE0\xF2\xE5\xEB\xFC|C3D4|1\r\n",
         {u"Сервер|10.0.0.1|3389|Администратор|A1B2|0", u"Узел|10.0.0.2|3389|Пользователь|C3D4|1"},
         {{"C.UTF-8", legacy}, {"zh_CN.UTF-8", legacy}, {"zh_TW.UTF-8", legacy}, {"ja_JP.UTF-8", Escaped},
          {"ru_RU.UTF-8", legacy}, {"de_DE.UTF-8", legacy}, {"zh_CN.GBK", ansi}}},
        {"CP1252", 1252,
         "Caf\xE9 M\xFCller|10.0.0.1|3389|J\xFCrgen|A1B2|0\r\nH\xF4te \xE9t\xE9|10.0.0.2|3389|S\xF8ren|C3D4|1\r\n",
         {u"Café Müller|10.0.0.1|3389|Jürgen|A1B2|0", u"Hôte été|10.0.0.2|3389|Søren|C3D4|1"},
         {{"C.UTF-8", Escaped}, {"zh_CN.UTF-8", Escaped}, {"zh_TW.UTF-8", Escaped},
          {"ja_JP.UTF-8", Escaped}, {"ru_RU.UTF-8", legacy}, {"de_DE.UTF-8", legacy}, {"zh_CN.GBK", Escaped}}},
        // UTF-8 that is not GBK (BB 20 is no GBK character): the ANSI reading of a UTF-8
        // locale, UTF-8 without a mark under GBK.
        {"UTF-8", 65001, "\xE4\xB8\xBB A|10.0.0.1|3389|\xE7\x94\xA8\xE6\x88\xB7|A1B2|0\r\n",
         {u"主 A|10.0.0.1|3389|用户|A1B2|0"}, everyUtf8Locale(ansi)},
        // Valid UTF-8 and valid GBK at once: the first reading that applies wins.
        {"UTF-8 that is GBK too", 65001, "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8|10.0.0.1|3389|\xE7\x94\xA8\xE6\x88\xB7|A1B2|0\r\n",
         {u"服务器|10.0.0.1|3389|用户|A1B2|0"}, everyUtf8Locale(ansi)},
        // "联通" in GBK looks like UTF-8 at a glance (C1 AA CD A8), but is not.
        {"GBK that looks like UTF-8", 936, "\xC1\xAA\xCD\xA8|10.0.0.1|3389|admin|A1B2|0\r\n",
         {u"联通|10.0.0.1|3389|admin|A1B2|0"},
         {{"C.UTF-8", legacy}, {"zh_CN.UTF-8", legacy}, {"zh_CN.GBK", ansi}}},
        {"valid in none", 0, "\x81\x98\xFF|x\r\n", {}, everyUtf8Locale(Escaped)},
        // A GBK catalogue with a line appended from a UTF-8 terminal ("主 A": BB 20 is no GBK
        // character), and a torn GBK character at the end of a line.
        {"GBK and UTF-8 lines", 0,
         "\xD6\xF7\xBB\xFA\xD2\xD2|10.0.0.2|3389|\xD3\xC3\xBB\xA7|C3D4|1\r\n"
         "\xE4\xB8\xBB A|10.0.0.1|3389|\xE7\x94\xA8\xE6\x88\xB7|A1B2|0\r\n"
         "torn|10.0.0.3|3389|u|A1B2|0\xD6\r\n",
         {},
         {{"C.UTF-8", Escaped}, {"zh_CN.UTF-8", Escaped}, {"zh_CN.GBK", Escaped}}},
    };
    files[5].Readings.emplace_back("zh_CN.GBK", utf8);
    files[6].Readings.emplace_back("zh_CN.GBK", ansi);  // read as GBK, other characters
    files[8].Readings.emplace_back("zh_CN.GBK", Escaped);
    // Windows: the ANSI code page, and after "/" the legacy code page the system locale gives
    // when the ANSI code page is 65001 (Wine: 936 under LC_ALL=zh_CN.UTF-8, else 1252).
    const std::pair<const char*, std::vector<std::pair<std::string, TextEncoding>>> windows[] = {
        {"GBK", {{"Windows 936", ansi}, {"Windows 1252", ansi}, {"Windows 65001/936", legacy},
                 {"Windows 65001/1252", legacy}}},
        {"CP1252", {{"Windows 936", Escaped}, {"Windows 1252", ansi}, {"Windows 65001/936", Escaped},
                    {"Windows 65001/1252", legacy}}},
        {"UTF-8", {{"Windows 936", utf8}, {"Windows 1252", ansi}, {"Windows 65001/936", ansi},
                   {"Windows 65001/1252", ansi}}},
        {"UTF-8 that is GBK too", {{"Windows 936", ansi}, {"Windows 65001/936", ansi}}},
        {"GBK that looks like UTF-8", {{"Windows 936", ansi}, {"Windows 65001/936", legacy}}},
        {"valid in none", {{"Windows 936", Escaped}, {"Windows 65001/936", Escaped}}},
        {"GBK and UTF-8 lines", {{"Windows 936", Escaped}, {"Windows 65001/936", Escaped}}},
    };
    for (const auto& [label, readings] : windows)
        for (MarklessFile& file : files)
            if (label == std::string(file.Label))
                file.Readings.insert(file.Readings.end(), readings.begin(), readings.end());
    return files;
}

// Checks every file of the table that names `reading`, the locale or code pages of this run;
// counts them in `ran`.
void CheckMarklessFiles(const std::string& reading, int& ran)
{
    const unsigned legacy = LegacyCodePage();
    const unsigned ansi = AnsiCodePage();
    for (const MarklessFile& file : MarklessFiles()) {
        for (const auto& [locale, encoding] : file.Readings) {
            if (locale != reading)
                continue;
            SCOPED_TRACE(std::string(file.Label) + " under " + locale);
            ++ran;
            TempFolder folder;
            WriteBytes(folder / "rdp.dat", file.Bytes);
            TextLines text;
            ASSERT_TRUE(LoadTextLines(U16(folder / "rdp.dat"), text));
            if (encoding != Escaped) {
                EXPECT_EQ(text.Encoding, encoding);
            }
            // The code page the file is now held in.
            const unsigned heldIn = text.Encoding == TextEncoding::Legacy ? legacy
                                    : text.Encoding == TextEncoding::Utf8WithoutMark ? 65001u
                                                                                     : ansi;
            if (heldIn == file.CodePage) {
                EXPECT_EQ(text.Lines, file.Lines);
            }
            if (encoding == Escaped) {
                EXPECT_TRUE(std::any_of(text.Lines.begin(), text.Lines.end(),
                                        [](const std::u16string& line) {
                                            return std::any_of(line.begin(), line.end(), IsEscapedByte);
                                        }))
                    << "no reading takes every byte";
            }
            const auto added = std::find_if(std::begin(Added), std::end(Added),
                                            [&](const AddedLine& line) { return line.CodePage == heldIn; });
            ASSERT_NE(added, std::end(Added));
            text.Lines.push_back(added->Text);
            SaveTextLines(U16(folder / "rdp.dat"), text);
            // A UTF-8 locale writes the ANSI reading (UTF-8) with its mark, as it always has.
            const std::string mark = encoding == TextEncoding::Ansi && ansi == 65001 ? "\xEF\xBB\xBF" : "";
            EXPECT_EQ(ReadBytes(folder / "rdp.dat"), mark + file.Bytes + added->Bytes + "\r\n");
        }
    }
}

// Catalogues without a mark whose lines are in two encodings, as they come about: a line of an
// old GBK (or 1251, 1252) file appended to a UTF-8 catalogue, or a line from a UTF-8 terminal
// appended to a GBK one. The UTF-8 of most Chinese names is valid GBK as well (a lead byte at
// its end takes the "|" after it), and every UTF-8 line is valid in a single-byte code page:
// read whole in the code page, every UTF-8 name was shown as other characters and some hosts
// fell out of the list. Each line is shown in its own encoding; one host added, every old
// line keeps its bytes and the new one is written in the encoding most lines are in.
struct MixedFile {
    const char* Label;
    std::vector<std::string> Readings;  // the locales (LC_ALL) or Windows code pages it is read under
    std::vector<std::string> Lines;     // the file's lines, each in its own encoding
    std::vector<std::u16string> Shown;
    TextEncoding Encoding;
    std::string Added;  // the bytes of the line AddedName gives, in that encoding
};

const std::u16string AddedName = u"新|10.0.0.9|3389|admin|E5F6|0";

std::vector<MixedFile> MixedFiles()
{
    const std::string utf8Added = "\xE6\x96\xB0|10.0.0.9|3389|admin|E5F6|0";
    const std::string gbkAdded = "\xD0\xC2|10.0.0.9|3389|admin|E5F6|0";
    return {
        {"UTF-8 with a GBK line",
         {"C.UTF-8", "zh_CN.UTF-8", "Windows 65001/936"},
         {"\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8|10.0.0.1|3389|u|A1|0",    // 服务器
          "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93|10.0.0.2|3389|u|A1|0",    // 数据库
          "plain|10.0.0.3|3389|u|A1|0",
          "\xD6\xF7\xBB\xFA\xD2\xD2|10.0.0.4|3389|\xD3\xC3\xBB\xA7|A1|0"},  // 主机乙, 用户 in GBK
         {u"服务器|10.0.0.1|3389|u|A1|0", u"数据库|10.0.0.2|3389|u|A1|0", u"plain|10.0.0.3|3389|u|A1|0",
          u"主机乙|10.0.0.4|3389|用户|A1|0"},
         TextEncoding::Utf8WithoutMark, utf8Added},
        {"GBK with a UTF-8 line",
         {"C.UTF-8", "zh_CN.UTF-8", "Windows 65001/936"},
         {"\xB7\xFE\xCE\xF1\xC6\xF7\xBC\xD7|10.0.0.1|3389|u|A1|0",  // 服务器甲 in GBK
          "\xD6\xF7\xBB\xFA\xD2\xD2|10.0.0.2|3389|u|A1|0",          // 主机乙 in GBK
          "\xE4\xB8\xBB A|10.0.0.3|3389|u|A1|0"},                   // 主 A in UTF-8
         {u"服务器甲|10.0.0.1|3389|u|A1|0", u"主机乙|10.0.0.2|3389|u|A1|0", u"主 A|10.0.0.3|3389|u|A1|0"},
         TextEncoding::Legacy, gbkAdded},
        {"GBK with a UTF-8 line, GBK system",
         {"zh_CN.GBK", "Windows 936"},
         {"\xB7\xFE\xCE\xF1\xC6\xF7\xBC\xD7|10.0.0.1|3389|u|A1|0", "\xD6\xF7\xBB\xFA\xD2\xD2|10.0.0.2|3389|u|A1|0",
          "\xE4\xB8\xBB A|10.0.0.3|3389|u|A1|0"},
         {u"服务器甲|10.0.0.1|3389|u|A1|0", u"主机乙|10.0.0.2|3389|u|A1|0", u"主 A|10.0.0.3|3389|u|A1|0"},
         TextEncoding::Ansi, gbkAdded},
        {"UTF-8 with a 1251 line",
         {"ru_RU.UTF-8"},
         {"\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80|10.0.0.1|3389|u|A1|0",  // Сервер
          "\xD0\xA3\xD0\xB7\xD0\xB5\xD0\xBB|10.0.0.2|3389|u|A1|0",                  // Узел
          "\xC1\xE0\xE7\xE0|10.0.0.3|3389|u|A1|0"},                                 // База in 1251
         {u"Сервер|10.0.0.1|3389|u|A1|0", u"Узел|10.0.0.2|3389|u|A1|0", u"База|10.0.0.3|3389|u|A1|0"},
         TextEncoding::Utf8WithoutMark, utf8Added},
        {"UTF-8 with a 1252 line",
         {"de_DE.UTF-8", "Windows 65001/1252"},
         {"M\xC3\xBCller|10.0.0.1|3389|u|A1|0", "Caf\xC3\xA9|10.0.0.2|3389|u|A1|0",
          "J\xFCrgen|10.0.0.3|3389|u|A1|0"},  // Jürgen in 1252
         {u"Müller|10.0.0.1|3389|u|A1|0", u"Café|10.0.0.2|3389|u|A1|0", u"Jürgen|10.0.0.3|3389|u|A1|0"},
         TextEncoding::Utf8WithoutMark, utf8Added},
    };
}

void CheckMixedFiles(const std::string& reading, int& ran)
{
    for (const MixedFile& file : MixedFiles()) {
        if (std::find(file.Readings.begin(), file.Readings.end(), reading) == file.Readings.end())
            continue;
        SCOPED_TRACE(std::string(file.Label) + " under " + reading);
        ++ran;
        std::string bytes;
        for (const std::string& line : file.Lines)
            bytes += line + "\r\n";
        TempFolder folder;
        WriteBytes(folder / "rdp.dat", bytes);
        TextLines text;
        ASSERT_TRUE(LoadTextLines(U16(folder / "rdp.dat"), text));
        EXPECT_EQ(text.Lines, file.Shown);
        EXPECT_EQ(text.Encoding, file.Encoding);
        text.Lines.push_back(AddedName);
        SaveTextLines(U16(folder / "rdp.dat"), text);
        EXPECT_EQ(ReadBytes(folder / "rdp.dat"), bytes + file.Added + "\r\n");
        TextLines again;
        ASSERT_TRUE(LoadTextLines(U16(folder / "rdp.dat"), again));
        std::vector<std::u16string> shown = file.Shown;
        shown.push_back(AddedName);
        EXPECT_EQ(again.Lines, shown);
    }
}

#ifdef _WIN32
// What a system switched to UTF-8 may answer about its locale, through the seam (Wine answers
// the default ANSI code page's question with 936, and knows neither the legacy question nor
// the switch): each answer gives the code page the user's old files are in.
TEST(SystemSwitchedToUtf8, LegacyCodePageFromWhatTheSystemAnswers)
{
    SetAnsiCodePageForTesting(65001);
    const struct {
        const char* Title;
        SystemLocaleAnswers Answers;
        unsigned Legacy;
    } cases[] = {
        {"the default stays the old one (Wine, older Windows)", {936, 0, u"zh-CN"}, 936},
        {"the legacy question answered (Windows 11)", {65001, 936, u"zh-CN"}, 936},
        {"65001 for both: the locale's name", {65001, 65001, u"zh-CN"}, 936},
        {"no legacy question: the locale's name", {65001, 0, u"zh-CN"}, 936},
        {"Taiwan by name", {65001, 0, u"zh-TW"}, 950},
        {"Traditional script by name", {65001, 0, u"zh-Hant-HK"}, 950},
        {"Japan by name", {65001, 0, u"ja-JP"}, 932},
        {"Russia by name", {65001, 65001, u"ru-RU"}, 1251},
        {"a locale without a code page of its own", {0, 0, u"hi-IN"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        SetSystemLocaleForTesting(&c.Answers);
        EXPECT_EQ(LegacyCodePage(), c.Legacy);
    }
    // The user's old GBK catalogue, read and changed on such a system: in GBK, byte for byte.
    const SystemLocaleAnswers utf8Both = {65001, 65001, u"zh-CN"};
    SetSystemLocaleForTesting(&utf8Both);
    TempFolder folder;
    const std::string bytes = GbkHead + "AB|0\r\n";
    WriteBytes(folder / "rdp.dat", bytes);
    TextLines text;
    ASSERT_TRUE(LoadTextLines(U16(folder / "rdp.dat"), text));
    EXPECT_EQ(text.Encoding, TextEncoding::Legacy);
    EXPECT_EQ(text.Lines, std::vector<std::u16string>{u"主机|10.0.0.1|3389|管理员|AB|0"});
    text.Lines.push_back(u"新主机|h|1|u|CD|0");
    SaveTextLines(U16(folder / "rdp.dat"), text);
    EXPECT_EQ(ReadBytes(folder / "rdp.dat"), bytes + "\xD0\xC2\xD6\xF7\xBB\xFA|h|1|u|CD|0\r\n");
    SetSystemLocaleForTesting(nullptr);
    SetAnsiCodePageForTesting(0);
}

std::string Reading()
{
    std::string reading = "Windows " + std::to_string(AnsiCodePage());
    if (LegacyCodePage() != 0)
        reading += "/" + std::to_string(LegacyCodePage());
    return reading;
}

// Under the system's own ANSI code page, and under 65001 as on a system switched to UTF-8 (Wine
// cannot run with it: the seam stands in for it), with the legacy code page the system locale
// really gives.
TEST(MarklessFile, ReadInTheFirstReadingThatTakesEveryByteAndWrittenBackAsItCame)
{
    EXPECT_EQ(LegacyCodePage(), 0u) << "only a UTF-8 ANSI code page has a legacy one";
    int ran = 0;
    CheckMarklessFiles(Reading(), ran);
    EXPECT_GT(ran, 0) << Reading();
    SetAnsiCodePageForTesting(65001);
    EXPECT_EQ(AnsiCodePage(), 65001u);
    EXPECT_EQ(LegacyCodePage(), GetACP()) << "the system locale's code page";
    ran = 0;
    CheckMarklessFiles(Reading(), ran);
    EXPECT_GT(ran, 0) << Reading();
    SetAnsiCodePageForTesting(0);
}

TEST(MarklessFile, LinesOfTwoEncodingsAreEachShownInTheirOwnAndKeepTheirBytes)
{
    int ran = 0;
    CheckMixedFiles(Reading(), ran);
    SetAnsiCodePageForTesting(65001);
    CheckMixedFiles(Reading(), ran);
    SetAnsiCodePageForTesting(0);
    EXPECT_GT(ran, 0) << Reading();
}
#else
TEST(MarklessFile, ReadInTheFirstReadingThatTakesEveryByteAndWrittenBackAsItCame)
{
    const char* locale = std::getenv("LC_ALL");
    const std::string reading = locale ? locale : "";
    int ran = 0;
    CheckMarklessFiles(reading, ran);
    if (ran == 0)
        GTEST_SKIP() << "no files for the locale \"" << reading << "\"";
}

TEST(MarklessFile, LinesOfTwoEncodingsAreEachShownInTheirOwnAndKeepTheirBytes)
{
    const char* locale = std::getenv("LC_ALL");
    const std::string reading = locale ? locale : "";
    int ran = 0;
    CheckMixedFiles(reading, ran);
    if (ran == 0)
        GTEST_SKIP() << "no files for the locale \"" << reading << "\"";
}
#endif

// The catalogue of the report that found bytes lost: a UTF-8 catalogue with a GBK line (or the
// other way round), taken through the start-up and one Add as the program makes them. Every
// byte the file held is still there, in its place; only the new line is added.
TEST(MarklessFile, CatalogueOfTwoEncodingsKeepsEveryByteThroughAnAdd)
{
    testsupport::KeyHome key;
    const std::string password = Utf16ToUtf8(ProtectPassword(u"secret"));
    ASSERT_FALSE(password.empty());
    const std::string old = "\xE4\xB8\xBB A|10.0.0.1|3389|\xE7\x94\xA8\xE6\x88\xB7|" + password + "|0\r\n" +
                            "\xD6\xF7\xBB\xFA\xD2\xD2|10.0.0.2|3389|\xD3\xC3\xBB\xA7|" + password + "|1\r\n";
    TempFolder folder;
    WriteBytes(folder / "rdp.dat", old);
    StoreStartupIn(folder.WithSeparator());
    ASSERT_EQ(HostLines->Lines.size(), 2u);
    HostLineChangeResult result;
    SaveHostLineChange({HostLineChange::Kind::Add, 0, {}, u"new|10.0.0.9|3389|admin|" + U16(password) + u"|0"}, result);
    StoreShutdown();
    EXPECT_EQ(result.Position, 2u);
    EXPECT_EQ(ReadBytes(folder / "rdp.dat"), old + "new|10.0.0.9|3389|admin|" + password + "|0\r\n")
        << "under code pages " << AnsiCodePage() << "/" << LegacyCodePage();
}

// A change can leave a file that an earlier reading takes whole: UTF-8 whose only line GBK
// could not read is deleted, GBK whose only line that was not UTF-8 is deleted. Written back
// without a mark, the next start would read other characters; it gets the UTF-8 mark instead.
TEST(MarklessFile, FileTheNextStartWouldReadOtherwiseGetsTheMark)
{
    std::string file;
    std::u16string kept;
    TextEncoding encoding;
    if (AnsiCodePage() == 936) {
        // "主 A" (BB 20 is no GBK character), then "服务器", whose UTF-8 is also GBK.
        file = "\xE4\xB8\xBB A|h|1|u|A1|0\r\n\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8|h|1|u|A1|0\r\n";
        kept = u"服务器|h|1|u|A1|0";
        encoding = TextEncoding::Utf8WithoutMark;
    } else if (AnsiCodePage() == 65001 && LegacyCodePage() == 936) {
        // "服务" in GBK, then "茅" in GBK (C3 A9), which is also the UTF-8 of "é".
        file = "\xB7\xFE\xCE\xF1|h|1|u|A1|0\r\n\xC3\xA9|h|1|u|A1|0\r\n";
        kept = u"茅|h|1|u|A1|0";
        encoding = TextEncoding::Legacy;
    } else {
        GTEST_SKIP() << "code pages " << AnsiCodePage() << "/" << LegacyCodePage();
    }
    TempFolder folder;
    WriteBytes(folder / "rdp.dat", file);
    TextLines text;
    ASSERT_TRUE(LoadTextLines(U16(folder / "rdp.dat"), text));
    ASSERT_EQ(text.Encoding, encoding);
    ASSERT_EQ(text.Lines.size(), 2u);
    EXPECT_EQ(text.Lines[1], kept);
    text.Lines.erase(text.Lines.begin());
    SaveTextLines(U16(folder / "rdp.dat"), text);
    EXPECT_EQ(ReadBytes(folder / "rdp.dat"), "\xEF\xBB\xBF" + Utf16ToUtf8(kept) + "\r\n");
    TextLines again;
    ASSERT_TRUE(LoadTextLines(U16(folder / "rdp.dat"), again));
    EXPECT_EQ(again.Lines, std::vector<std::u16string>{kept});
}

TEST(MarklessFile, NewFileIsWrittenInTheAnsiCodePage)
{
    if (AnsiCodePage() != 65001 && AnsiCodePage() != 936)
        GTEST_SKIP() << "code page " << AnsiCodePage();
    TempFolder folder;
    TextLines text;
    text.Lines = {u"主机|10.0.0.1|3389|admin|A1B2|0"};
    SaveTextLines(U16(folder / "rdp.dat"), text);
    EXPECT_EQ(ReadBytes(folder / "rdp.dat"),
              AnsiCodePage() == 65001 ? "\xEF\xBB\xBF\xE4\xB8\xBB\xE6\x9C\xBA|10.0.0.1|3389|admin|A1B2|0\r\n"
                                      : "\xD6\xF7\xBB\xFA|10.0.0.1|3389|admin|A1B2|0\r\n");
}

#ifndef _WIN32
// The legacy code page of a UTF-8 locale follows the language the locale names.
TEST(LegacyCodePageOfLocale, WindowsCodePageOfTheLanguage)
{
    const std::pair<const char*, unsigned> cases[] = {
        {"zh_CN.UTF-8", 936}, {"zh_SG.UTF-8", 936}, {"zh_TW.UTF-8", 950}, {"zh_HK.UTF-8", 950},
        {"ja_JP.UTF-8", 932}, {"ko_KR.UTF-8", 949}, {"ru_RU.UTF-8", 1251}, {"uk_UA.UTF-8", 1251},
        {"be_BY.UTF-8", 1251}, {"bg_BG.UTF-8", 1251}, {"sr_RS.UTF-8", 1251}, {"el_GR.UTF-8", 1253},
        {"tr_TR.UTF-8", 1254}, {"he_IL.UTF-8", 1255}, {"ar_EG.UTF-8", 1256}, {"lt_LT.UTF-8", 1257},
        {"lv_LV.UTF-8", 1257}, {"et_EE.UTF-8", 1257}, {"vi_VN.UTF-8", 1258}, {"th_TH.UTF-8", 874},
        {"cs_CZ.UTF-8", 1250}, {"pl_PL.UTF-8", 1250}, {"hu_HU.UTF-8", 1250}, {"sk_SK.UTF-8", 1250},
        {"sl_SI.UTF-8", 1250}, {"hr_HR.UTF-8", 1250}, {"ro_RO.UTF-8", 1250}, {"de_DE.UTF-8", 1252},
        {"en_US.UTF-8", 1252}, {"fr_FR@euro", 1252}, {"ja", 932}, {"ru_RU", 1251}, {"zh_TW@radical", 950},
        {"C.UTF-8", 936}, {"C", 936}, {"POSIX", 936}, {"", 936},
        // Windows' names of the same locales.
        {"zh-CN", 936}, {"zh-TW", 950}, {"zh-HK", 950}, {"zh-Hant-TW", 950}, {"zh-Hant", 950}, {"zh-Hans-CN", 936},
        {"ja-JP", 932}, {"ru-RU", 1251}, {"de-DE", 1252},
    };
    for (const auto& [name, codePage] : cases)
        EXPECT_EQ(WindowsCodePageOfLocale(name), codePage) << name;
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
