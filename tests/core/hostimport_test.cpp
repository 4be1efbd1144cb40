// Many hosts at once: pasted texts and dropped files read into checked entries, and the batch
// added to the catalogue as one change.

#include <gtest/gtest.h>

#include "RdpCrypt.h"
#include "environment.h"
#include "files.h"
#include "hostimport.h"
#include "pub.h"
#include "storecopy.h"
#include "text.h"
#include "unicode.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;
using testsupport::U16;
using testsupport::U8;
using testsupport::Utf16Bytes;
using testsupport::WriteBytes;

// A host as the import gave it, in one line of text for comparing: name|address|port|account|
// password|resolution, with "<kept>" for a protected form taken over.
std::string Shown(const ImportedHost& host)
{
    const HostEntry& e = host.Entry;
    // A host with a stored form shows a marker in place of its password, so tests that care about
    // the form itself look at StoredForm.
    return U8(e.Name + u"|" + e.Address + u"|" + e.Port + u"|" + e.Account + u"|" +
              (host.StoredForm.empty() ? e.Password : u"<kept>") + u"|" + e.ResolutionIndex);
}

// The hosts stay in the order of the import, so comparing the result checks the order as well as
// the content.
std::vector<std::string> HostsOf(const HostImport& import)
{
    std::vector<std::string> shown;
    for (const ImportedHost& host : import.Hosts)
        shown.push_back(Shown(host));
    return shown;
}

// Source and reason are joined with a full-width colon, so one string shows both where an item
// came from and why it was left out.
std::vector<std::string> SkippedOf(const HostImport& import)
{
    std::vector<std::string> shown;
    for (const SkippedImport& skipped : import.Skipped)
        shown.push_back(U8(skipped.Source + u"：" + skipped.Reason));
    return shown;
}

// What mstsc writes when a connection is saved: UTF-16 LE with its mark, CR LF.
std::string MstscProfile(const std::u16string& fullAddress, const std::u16string& extra = u"")
{
    // The extra lines come after the desktop size and the user name. An extra desktopwidth thus
    // repeats a key that is already there, and a test can see which of the two counts. Without
    // extras the size is 1280x1024, which is row 2 of the resolutions. The lines for the shell and
    // the gateway must not leak into the host.
    const std::u16string text = u"screen mode id:i:2\r\nuse multimon:i:0\r\ndesktopwidth:i:1280\r\n"
                                u"desktopheight:i:1024\r\nsession bpp:i:32\r\n"
                                u"winposstr:s:0,1,208,58,1488,1082\r\ncompression:i:1\r\n"
                                u"keyboardhook:i:2\r\naudiocapturemode:i:0\r\n"
                                u"full address:s:" + fullAddress + u"\r\n"
                                u"audiomode:i:0\r\nredirectprinters:i:1\r\n"
                                u"alternate shell:s:cmd.exe /c calc\r\nshell working directory:s:\r\n"
                                u"username:s:CORP\\admin\r\n" + extra +
                                u"gatewayhostname:s:gw.example.com\r\n";
    return "\xFF\xFE" + Utf16Bytes(text);
}

// Hosts and Skipped are the complete expected lists in order; an empty Skipped states that nothing
// may be left out.
struct PasteCase {
    const char* What;
    const char* Text;
    std::vector<std::string> Hosts;
    std::vector<std::string> Skipped;
};

TEST(PastedText, EachLineInTheFormItTakes)
{
    // Some rows lie close together on purpose. A first row is not a header merely because its name
    // is a column's title, as long as an address follows. A stored resolution of -1 is kept
    // although no row has it, while 9 is refused. In the last case the fifth line equals the
    // fourth only once the port is split off the address and the default account is filled in.
    const PasteCase cases[] = {
        {"catalogue lines, fewer fields too",
         "web|10.0.0.1|3390|ops|pw 1|2\r\ndb|10.0.0.2\r\n|10.0.0.3||||\r\nfour|h4|22|root\n",
         {"web|10.0.0.1|3390|ops|pw 1|2", "db|10.0.0.2|3389|Administrator||0",
          "10.0.0.3|10.0.0.3|3389|Administrator||0", "four|h4|22|root||0"},
         {}},
        {"tab-separated rows under a header, as a spreadsheet copies them",
         "名称\t地址\t端口\t帐号\t密码\t分辨率\r\nweb\t10.0.0.1\t3389\tadmin\tsecret\t1024x768\r\n"
         "db\t 10.0.0.2 \t\t\t\t\r\napp\t10.0.0.3:3391\r\n",
         {"web|10.0.0.1|3389|admin|secret|1", "db|10.0.0.2|3389|Administrator||0",
          "app|10.0.0.3|3391|Administrator||0"},
         {}},
        {"a header in English",
         "Name\tAddress\tPort\nx\t10.1.1.1\t3389\n",
         {"x|10.1.1.1|3389|Administrator||0"},
         {}},
        {"a first host whose name is a column's title is no header",
         "host\t10.1.1.1\nname|10.1.1.2\n",
         {"host|10.1.1.1|3389|Administrator||0", "name|10.1.1.2|3389|Administrator||0"},
         {}},
        {"bare addresses, with ports and IPv6",
         "10.0.0.9\nserver01.corp.local:3390\n[fd00::7]:3391\n[fd00::8]\nfe80::1%eth0\n  spaced.example  \n",
         {"10.0.0.9|10.0.0.9|3389|Administrator||0",
          "server01.corp.local|server01.corp.local|3390|Administrator||0",
          "[fd00::7]|[fd00::7]|3391|Administrator||0", "[fd00::8]|[fd00::8]|3389|Administrator||0",
          "[fe80::1%eth0]|[fe80::1%eth0]|3389|Administrator||0",
          "spaced.example|spaced.example|3389|Administrator||0"},
         {}},
        {"mixed and empty lines, with what the Add dialog refuses",
         "\r\n   \r\nok|10.0.0.1\r\n\r\nno address||3389\r\nbar\tho|st\r\nbad port|h|33a9\r\n"
         "some words here\r\nres|h|3389|a||9\r\nhost:port:x\r\n\t\t\r\nlast\t10.0.0.2\r\n",
         {"ok|10.0.0.1|3389|Administrator||0", "last|10.0.0.2|3389|Administrator||0"},
         {"第 5 行：主机地址不能为空", "第 6 行：输入的内容不支持 数据分隔符 “|”",
          "第 7 行：主机端口只能是数字", "第 8 行：无法识别：不是主机地址，也不是主机行",
          "第 9 行：分辨率无效（应为 0 到 4 或 1024x768 这样的项）", "第 10 行：主机地址无效"}},
        {"a catalogue line with a stored resolution of no row and a seventh piece",
         "x|h|1|a|p|-1|seventh\n",
         {"x|h|1|a|p|-1"},
         {}},
        {"relative and missing .rdp files",
         "web.rdp\n/nowhere/at/all.rdp\nfile:///nowhere/either.rdp\n",
         {},
         {"第 1 行：不是 .rdp 文件的完整路径", "all.rdp：找不到文件", "either.rdp：找不到文件"}},
        {"nothing but blank lines", "\r\n \t \r\n\n", {}, {}},
        {"one host twice, the second time in other letter cases and forms",
         "web|Srv.Example|3389|Admin|pw1|0\nagain|srv.example|3389|ADMIN|pw2|1\n"
         "other account|srv.example|3389|root\nsrv.example:3390\nx\tSRV.example:3390\t\tadministrator\n",
         {"web|Srv.Example|3389|Admin|pw1|0", "other account|srv.example|3389|root||0",
          "srv.example|srv.example|3390|Administrator||0"},
         {"第 2 行：已有地址、端口和帐号都相同的主机", "第 5 行：已有地址、端口和帐号都相同的主机"}},
    };
    for (const PasteCase& c : cases) {
        SCOPED_TRACE(c.What);
        // A new import for each case, since it remembers its hosts: the host db of the first case
        // comes again in the second and would be left out there as a duplicate.
        HostImport import;
        ImportPastedText(U16(std::string(c.Text)), import);
        EXPECT_EQ(HostsOf(import), c.Hosts);
        EXPECT_EQ(SkippedOf(import), c.Skipped);
    }
}

// A protected form goes into StoredForm unchanged, whether or not it can be opened here. The
// foreign one would open to an empty password, so protecting it anew would lose what the line
// held.
TEST(PastedText, ProtectedFormsAreTakenOverAsTheyStand)
{
    testsupport::KeyHome key;
    const std::u16string own = ProtectPassword(u"mine");
    const std::u16string foreign = u"01000000D08C9DDF0115D1118C7A00C04FC297EB0100000099AABB";
    HostImport import;
    // The last line has no line end and still has to be read.
    ImportPastedText(u"a|h1|3389|u|" + own + u"|0\nb|h2|3389|u|" + foreign + u"|0\nc|h3|3389|u|ABCD|0", import);
    ASSERT_EQ(import.Hosts.size(), 3u);
    EXPECT_EQ(import.Hosts[0].StoredForm, own);
    EXPECT_EQ(import.Hosts[1].StoredForm, foreign);
    EXPECT_EQ(import.Hosts[2].StoredForm, u"") << "hex that is no protected form is a password";
    EXPECT_EQ(import.Hosts[2].Entry.Password, u"ABCD");
}

// An address without a port leaves the port empty, and filling in 3389 is up to the caller. Text
// with several colons is an IPv6 address as a whole and gets its brackets here, so that a port can
// later be appended without doubt. A colon with nothing before or after it is refused, and so is a
// bracket left open or followed by other text.
TEST(SplitAddress, TheFormsAnAddressTakes)
{
    struct Case {
        const char16_t* Text;
        bool Ok;
        const char16_t* Address;
        const char16_t* Port;
    };
    const Case cases[] = {
        {u"host", true, u"host", u""},
        {u"host:3390", true, u"host", u"3390"},
        {u"[::1]", true, u"[::1]", u""},
        {u"[::1]:3390", true, u"[::1]", u"3390"},
        {u"::1", true, u"[::1]", u""},
        {u"host:", false, u"", u""},
        {u":3389", false, u"", u""},
        {u"[::1", false, u"", u""},
        {u"[]:1", false, u"", u""},
        {u"[::1]x", false, u"", u""},
        {u"host:33 89", false, u"", u""},
        {u"", false, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.Text));
        std::u16string address, port;
        ASSERT_EQ(SplitAddressAndPort(c.Text, address, port), c.Ok);
        // After a refusal the two results are not looked at, so callers must not rely on what they
        // hold then.
        if (c.Ok) {
            EXPECT_EQ(address, c.Address);
            EXPECT_EQ(port, c.Port);
        }
    }
}

class DroppedFiles : public testing::Test {
protected:
    // Gives back the path in UTF-16, the form in which ImportFiles takes its list.
    std::u16string Put(const std::string& name, const std::string& bytes)
    {
        WriteBytes(folder_ / name, bytes);
        return U16(folder_ / name);
    }

    testsupport::KeyHome key_;
    TempFolder folder_{"rdpbatch import"};
};

TEST_F(DroppedFiles, RdpFilesInEveryFormToolsWriteThem)
{
    // A password of this user, as mstsc saves it on Windows. On Linux no profile's password
    // ever opens, not even one this program's own protection made.
    const std::u16string blob = ProtectPassword(u"s3cret");
    const std::u16string foreign = u"01000000D08C9DDF0115D1118C7A00C04FC297EB0100000099AABBCCDD";
#ifdef _WIN32
    const std::string opened = "s3cret";
#else
    const std::string opened = "";
#endif
    // A valid profile padded with spaces, so its size is the sole reason to refuse it. Two bytes
    // over the limit, not one, keeps the UTF-16 text in whole units.
    std::string big = MstscProfile(u"big.example");
    big.resize(ImportFileLimit + 2, ' ');
    // Names, sizes and encodings vary together here. The repeated desktop size in "with port.RDP"
    // has to win over the first one, which gives row 4 and not 2. The binary contents pass their
    // length, because they contain zero bytes that would end a plain literal. The UTF-8 mark is a
    // literal of its own, since the f of "full" would otherwise be read as one more hex digit of
    // \xBF.
    const std::vector<std::u16string> paths = {
        Put("web01.rdp", MstscProfile(u"web01.corp.local")),
        Put("with port.RDP", MstscProfile(u"10.1.2.3:3390", u"desktopwidth:i:800\r\ndesktopheight:i:600\r\n")),
        Put("v6.rdp", MstscProfile(u"[fd00::5]:3391")),
        Put("foreign.rdp", MstscProfile(u"10.9.9.9", u"password 51:b:" + foreign + u"\r\n")),
        Put("mine.rdp", MstscProfile(u"10.9.9.8", u"password 51:b:" + blob + u"\r\n")),
        Put("no address.rdp", MstscProfile(u"")),
        Put("big.rdp", big),
        Put("picture.rdp", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)),
        Put("utf8.rdp", "\xEF\xBB\xBF" "full address:s:u8.example\nusername:s:" + U8(u"管理员") + "\n"),
        Put("plain.rdp", "desktopwidth:i:1400\r\ndesktopheight:i:900\r\nfull address:s:ansi.example:3399\r\n"),
        Put("hosts.txt", "web|10.0.0.1\r\n/etc/other.rdp\r\n10.0.0.2:3390\r\n"),
        Put("program.exe", std::string("MZ\x90\0\x03\0\0\0", 8)),
    };
    // The name ends like a profile's, so it has to be refused for being a folder and not for its
    // name.
    fs::create_directory(folder_ / "folder.rdp");
    std::vector<std::u16string> all = paths;
    all.push_back(U16(folder_ / "folder.rdp"));

    HostImport import;
    // One call takes everything, and an item that is refused must not keep those after it from
    // being read.
    ImportFiles(all, import);
    // The host's name is the file's name without its extension, in either letter case. A profile
    // password that does not open leaves the password empty; the form is not kept, or "<kept>"
    // would stand here. The file without a size gets resolution 0, the one without a user name
    // gets Administrator.
    EXPECT_EQ(HostsOf(import), (std::vector<std::string>{
                                   "web01|web01.corp.local|3389|CORP\\admin||2",
                                   "with port|10.1.2.3|3390|CORP\\admin||4",
                                   "v6|[fd00::5]|3391|CORP\\admin||2",
                                   "foreign|10.9.9.9|3389|CORP\\admin||2",
                                   "mine|10.9.9.8|3389|CORP\\admin|" + opened + "|2",
                                   "utf8|u8.example|3389|" + U8(u"管理员") + "||0",
                                   "plain|ansi.example|3399|Administrator||3",
                                   "web|10.0.0.1|3389|Administrator||0",
                                   "10.0.0.2|10.0.0.2|3390|Administrator||0",
                               }));
    // The reason for a line within a text file gives both the file and the line. That line names
    // another file: pasted text may lead to files, but a dropped text file may not, so reading
    // stops at one level.
    EXPECT_EQ(SkippedOf(import), (std::vector<std::string>{
                                     "no address.rdp：文件中没有主机地址（full address）",
                                     "big.rdp：文件大于 1 MiB，未读取",
                                     "picture.rdp：不是 .rdp 文件",
                                     "hosts.txt 第 2 行：文件中列出的其他文件不会被读取",
                                     "program.exe：不是 .rdp 文件，也不是文本文件",
                                     "folder.rdp：不是文件",
                                 }));
    // Order: everything in the order it was read.
    for (std::size_t i = 1; i < import.Hosts.size(); ++i)
        EXPECT_LT(import.Hosts[i - 1].Order, import.Hosts[i].Order);
}

// Paths copied from a file manager may come in quotes, and URIs come with their spaces as %20.
// Both have to be undone before the file is opened, and the host's name shows that the decoded
// name is used.
TEST_F(DroppedFiles, APastedPathOrUriReadsTheFileItNames)
{
    const std::u16string path = Put("named by path.rdp", MstscProfile(u"10.5.5.5"));
    const std::u16string other = Put("named by uri.rdp", MstscProfile(u"10.5.5.6"));
    // file:///tmp/..., or on Windows file:///C:/...
    std::string uri = U8(other)[0] == '/' ? "file://" : "file:///";
    // Encodes just what these paths need: a space becomes %20 and a backslash becomes a slash.
    for (char c : U8(other))
        uri += c == ' ' ? std::string("%20") : std::string(1, c == '\\' ? '/' : c);
    HostImport import;
    ImportPastedText(u"\"" + path + u"\"\n" + U16(uri), import);
    EXPECT_EQ(HostsOf(import), (std::vector<std::string>{"named by path|10.5.5.5|3389|CORP\\admin||2",
                                                          "named by uri|10.5.5.6|3389|CORP\\admin||2"}));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(import.Skipped.empty()) << SkippedOf(import).front();
}

#ifndef _WIN32
// A file that is there but cannot be read (a failing disk; here the process's own memory at
// address 0, which every read refuses with EIO, so that it fails for root too) is one item
// left out with the system's reason; the files around it are read.
TEST_F(DroppedFiles, AFileThatCannotBeReadIsOneItemLeftOut)
{
    fs::create_symlink("/proc/self/mem", folder_ / "failing disk.rdp");
    const std::u16string failing = U16(folder_ / "failing disk.rdp");
    const std::u16string before = Put("before.rdp", MstscProfile(u"10.6.6.1"));
    const std::u16string after = Put("after.txt", "after|10.6.6.2\r\n");
    // Both ways in have to survive the failure. Dropped, the two files around the failing one give
    // two hosts and one reason. Pasted, the last path names after.rdp, which does not exist, so
    // there is one host and a second reason; that reason shows that reading went on after the
    // failure.
    for (const bool pasted : {false, true}) {
        SCOPED_TRACE(pasted ? "its path pasted" : "dropped");
        HostImport import;
        if (pasted)
            ImportPastedText(before + u"\n" + failing + u"\n" + U16(folder_ / "after.rdp"), import);
        else
            ImportFiles({before, failing, after}, import);
        // The sizes must be right before Skipped[0] is used. The failing file is the first one
        // left out in both passes.
        ASSERT_EQ(import.Skipped.size(), pasted ? 2u : 1u) << testing::PrintToString(SkippedOf(import));
        EXPECT_EQ(U8(import.Skipped[0].Source), "failing disk.rdp");
        // rfind with position 0 can match only at the very start, so this asks whether the reason
        // begins with that text.
        EXPECT_EQ(U8(import.Skipped[0].Reason).rfind(U8(u"无法读取：") + "Cannot read file", 0), 0u) << U8(import.Skipped[0].Reason);
        EXPECT_NE(U8(import.Skipped[0].Reason).find("failing disk.rdp"), std::string::npos);
        EXPECT_EQ(import.Hosts.size(), pasted ? 1u : 2u);
    }
}
#endif

// What an import costs is bounded by the text, not by how many hosts it names: copies of one
// host are left out before anything protects a password or keeps a reason for each of them,
// and a text longer than a dropped file may be is refused unread.
TEST(PastedText, ManyCopiesOfOneHostCostOneHost)
{
    // Two characters per host, ended by a lone CR, fill the text up to the limit without passing
    // it: with the limit of 1 MiB that is 524288 lines in 1048576 characters.
    std::u16string text;
    for (std::size_t i = 0; i < ImportFileLimit / 2; ++i)
        text += u"a\r";
    HostImport import;
    ImportPastedText(text, import);
    EXPECT_EQ(HostsOf(import), std::vector<std::string>{"a|a|3389|Administrator||0"});
    // Only the first reasons are kept and the rest are merely counted, so memory does not grow
    // with the number of copies. Kept and counted ones together still make up the lines left out,
    // here 524288 - 1 = 524287.
    EXPECT_EQ(import.Skipped.size(), HostImport::SkippedKept);
    EXPECT_EQ(import.Skipped.size() + import.SkippedUnlisted, ImportFileLimit / 2 - 1);
    EXPECT_EQ(U8(import.Skipped.back().Source + u"：" + import.Skipped.back().Reason),
              U8(u"第 101 行：已有地址、端口和帐号都相同的主机"));

    HostImport tooLong;
    text += u"b";
    // One character too many. The text is refused as a whole: not even the first host is taken,
    // and the single reason names the pasted text and no line.
    text.resize(ImportTextLimit + 1, u' ');
    ImportPastedText(text, tooLong);
    EXPECT_TRUE(tooLong.Hosts.empty());
    EXPECT_EQ(SkippedOf(tooLong), std::vector<std::string>{U8(u"粘贴的文本：粘贴的文本多于 1048576 个字符，未读取")});
}

// LeaveOutHostsOf has to come before the import, which then treats the catalogue's hosts as
// already seen. Address, port and account decide, without regard to letter case; the name and the
// password do not count. The catalogue line with two pieces is passed over.
TEST(PastedText, HostsOfTheCatalogueAreLeftOutBeforeTheirPasswordsAreProtected)
{
    HostImport import;
    LeaveOutHostsOf({u"web|10.0.0.1|3389|Admin|AABB|0", u"short|line", u"db|10.0.0.2|3389|sa||0"}, import);
    // The third line carries its port inside the address and leaves the port's column empty, yet
    // it has to match the stored db host.
    ImportPastedText(u"web again|10.0.0.1|3389|ADMIN|secret|0\nnew|10.0.0.3\ndb\t10.0.0.2:3389\t\tsa\n", import);
    EXPECT_EQ(HostsOf(import), std::vector<std::string>{"new|10.0.0.3|3389|Administrator||0"});
    EXPECT_EQ(SkippedOf(import), (std::vector<std::string>{U8(u"第 1 行：已有地址、端口和帐号都相同的主机"),
                                                   U8(u"第 3 行：已有地址、端口和帐号都相同的主机")}));
}

// A vector of hosts that grows moves them: a short password, held inside the string object,
// must not stay behind in the old storage when it is freed.
TEST(PastedText, AMovedHostLeavesNoPasswordBehind)
{
    ImportedHost host;
    // Three characters fit inside the string object itself. Moving such a string copies them and
    // hands over no pointer, so the original would keep them unless they were wiped.
    host.Entry.Password = u"pw1";
    ImportedHost moved(std::move(host));
    EXPECT_EQ(moved.Entry.Password, u"pw1");
    const std::u16string& left = host.Entry.Password;  // NOLINT: looked at after the move on purpose
    // Runs to the capacity and not to the size: the emptied string may have size 0 while the old
    // characters still lie behind it.
    for (std::size_t i = 0; i < left.capacity(); ++i)
        EXPECT_EQ(left.data()[i], u'\0') << "at " << i;
}

// The batch through the store: one save, hosts already there (also earlier in the batch, and
// in another copy's save meanwhile) left out, and nothing at all when the save fails.
class ManyHosts : public testing::Test {
protected:
    // Each line's name, address, port and account: the passwords were protected at the load.
    static std::vector<std::u16string> Heads(const std::vector<std::u16string>& lines)
    {
        std::vector<std::u16string> heads;
        for (const std::u16string& line : lines) {
            // The first four pieces are used without a check, so the lines given here must have at
            // least that many.
            const auto pieces = SplitHostLine(line);
            heads.push_back(pieces[0] + u"|" + pieces[1] + u"|" + pieces[2] + u"|" + pieces[3]);
        }
        return heads;
    }

    std::u16string File() const { return U16(folder_ / "rdp.dat"); }

    testsupport::KeyHome key_;
    TempFolder folder_;
};

// Two copies of the store load the same file, then one of them adds a host. The other now holds an
// outdated list, and its save has to take in the changed file before it decides which hosts are
// new.
TEST_F(ManyHosts, OneChangeLeavesOutHostsAlreadyThere)
{
    WriteBytes(folder_ / "rdp.dat", "a|10.0.0.1|3389|Admin||0\r\n");
    testsupport::StoreCopy mine(File());
    testsupport::StoreCopy other(File());
    other.Change(HostLineChange::Kind::Add, u"", u"b|10.0.0.2|3389|x||0");

    HostLineChange change;
    change.What = HostLineChange::Kind::AddMany;
    // By index: 0 is host a with its account in other letters, 2 is known only from the other
    // copy's save, and 3 repeats 1 with another name and resolution. Another port (4) or another
    // account (5) makes a host of its own, so 1, 4 and 5 are added.
    change.NewLines = {u"A again|10.0.0.1|3389|ADMIN||0", u"c|10.0.0.3|3389|x||0",
                       u"b again|10.0.0.2|3389|x||0", u"c twice|10.0.0.3|3389|x||1",
                       u"c other port|10.0.0.3|3390|x||0", u"c other account|10.0.0.3|3389|y||0"};
    HostLineChangeResult result;
    mine.File.SaveChange(mine.Text, change, result);
    EXPECT_TRUE(result.Reloaded);
    // Position is the place of the first added line in the merged list: a is at 0, b at 1, so c
    // lands at 2.
    EXPECT_EQ(result.Position, 2u);
    // The indexes refer to NewLines of the change, not to the catalogue, so a caller can tell
    // which of its hosts were refused.
    EXPECT_EQ(result.LeftOut, (std::vector<std::size_t>{0, 2, 3}));
    const std::vector<std::u16string> expected = {u"a|10.0.0.1|3389|Admin", u"b|10.0.0.2|3389|x",
                                                  u"c|10.0.0.3|3389|x", u"c other port|10.0.0.3|3390|x",
                                                  u"c other account|10.0.0.3|3389|y"};
    EXPECT_EQ(Heads(mine.Text.Lines), expected);
    // The file is read again from disk: what the copy holds in memory must be what it saved, line
    // for line.
    TextLines file;
    ASSERT_TRUE(LoadTextLines(File(), file));
    EXPECT_EQ(file.Lines, mine.Text.Lines);

    // All of them there already: nothing is written.
    const std::string before = testsupport::ReadBytes(folder_ / "rdp.dat");
    change.NewLines = {u"x|10.0.0.2|3389|X||0"};
    // The result object is used a second time, so the call has to reset it; otherwise the old
    // position and the indexes 0, 2 and 3 would still be there.
    mine.File.SaveChange(mine.Text, change, result);
    EXPECT_EQ(result.Position, HostLineChangeResult::None);
    EXPECT_EQ(result.LeftOut, std::vector<std::size_t>{0});
    EXPECT_EQ(testsupport::ReadBytes(folder_ / "rdp.dat"), before);
}

#ifndef _WIN32
// A save that fails must leave both sides as they were, the file on disk and the list in memory,
// or the program would show hosts that are not stored.
TEST_F(ManyHosts, AFailedSaveAddsNothing)
{
    WriteBytes(folder_ / "rdp.dat", "a|10.0.0.1|3389|Admin||0\r\n");
    const std::string before = testsupport::ReadBytes(folder_ / "rdp.dat");
    testsupport::StoreCopy mine(File());
    const std::vector<std::u16string> held = mine.Text.Lines;
    HostLineChange change;
    change.What = HostLineChange::Kind::AddMany;
    // Fifty lines of 20 or 21 characters make 1040 without their line ends, well past the limit of
    // 100 bytes set below.
    for (int i = 0; i < 50; ++i)
        change.NewLines.push_back(u"h|10.1.0." + U16(std::to_string(i)) + u"|3389|a||0");
    // A real failed write: past the file-size limit write() fails with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlim_t unlimited = limit.rlim_cur;
    // Only the soft limit is lowered. The hard one stays, so the process may raise it again
    // without special rights. SIGXFSZ is ignored because by default it would end the process
    // before write() could report the error.
    limit.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    HostLineChangeResult result;
    // An EXPECT and not an ASSERT: a failed ASSERT would leave the test here, and the limit would
    // stay in force for the tests that follow.
    EXPECT_THROW(mine.File.SaveChange(mine.Text, change, result), HostFileError);
    limit.rlim_cur = unlimited;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // Compared with the copy taken before the attempt, so even one line of the fifty left in the
    // list would show.
    EXPECT_EQ(mine.Text.Lines, held);
    EXPECT_EQ(testsupport::ReadBytes(folder_ / "rdp.dat"), before);
}
#endif

}  // namespace
