#include "hostimport.h"

#include <array>
#include <string>

#include "RdpCrypt.h"
#include "apppath.h"
#include "filesystem.h"
#include "securewipe.h"
#include "textfile.h"
#include "unicode.h"

namespace {

const char16_t NotFound[] = u"找不到文件";
const char16_t NotAFile[] = u"不是文件";
const char16_t TooLarge[] = u"文件大于 1 MiB，未读取";
const char16_t NotText[] = u"不是 .rdp 文件，也不是文本文件";
const char16_t NotProfile[] = u"不是 .rdp 文件";
const char16_t NoAddress[] = u"文件中没有主机地址（full address）";
const char16_t BadAddress[] = u"主机地址无效";
const char16_t EmptyAddress[] = u"主机地址不能为空";
const char16_t PortNotDigits[] = u"主机端口只能是数字";
const char16_t BadResolution[] = u"分辨率无效（应为 0 到 4 或 1024x768 这样的项）";
const char16_t NotRecognised[] = u"无法识别：不是主机地址，也不是主机行";
const char16_t NotFullPath[] = u"不是 .rdp 文件的完整路径";
const char16_t NotFollowed[] = u"文件中列出的其他文件不会被读取";
const char16_t AlreadyThere[] = u"已有地址、端口和帐号都相同的主机";
const char16_t TextTooLarge[] = u"粘贴的文本多于 1048576 个字符，未读取";

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\u00A0' || c == u'\u3000';
}

std::u16string_view Trimmed(std::u16string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool EndsWithIgnoringCase(std::u16string_view text, std::u16string_view end)
{
    return text.size() >= end.size() && SameIgnoringCase(text.substr(text.size() - end.size()), end);
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view start)
{
    return text.size() >= start.size() && SameIgnoringCase(text.substr(0, start.size()), start);
}

bool AllDigits(std::u16string_view text)
{
    if (text.empty())
        return false;
    for (char16_t c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

std::vector<std::u16string_view> Cut(std::u16string_view line, char16_t separator)
{
    std::vector<std::u16string_view> fields;
    for (;;) {
        const std::size_t at = line.find(separator);
        fields.push_back(line.substr(0, at));
        if (at == std::u16string_view::npos)
            return fields;
        line.remove_prefix(at + 1);
    }
}

// Column titles a spreadsheet's first row may carry, in the catalogue's words and in others.
bool IsColumnTitle(std::u16string_view field)
{
    static const char16_t* const titles[] = {
        u"名称", u"主机名称", u"主机名", u"地址", u"主机地址", u"IP", u"IP地址", u"IP 地址",
        u"端口", u"主机端口", u"帐号", u"账号", u"管理帐号", u"管理账号", u"用户名", u"密码",
        u"登录密码", u"分辨率", u"name", u"host", u"hostname", u"host name", u"address",
        u"port", u"account", u"user", u"username", u"user name", u"password", u"resolution"};
    const std::u16string_view trimmed = Trimmed(field);
    for (const char16_t* title : titles)
        if (SameIgnoringCase(trimmed, title))
            return true;
    return false;
}

// The resolution field as the catalogue stores it: a row number, or the drop-down's item text.
bool ResolutionOfField(std::u16string_view field, std::u16string& index)
{
    if (field.empty()) {
        index = u"0";
        return true;
    }
    if (field == u"-1" || (field.size() == 1 && field[0] >= u'0' && field[0] <= u'4')) {
        index.assign(field);
        return true;
    }
    for (std::size_t row = 0; row < ResolutionTable.size(); ++row) {
        if (SameIgnoringCase(field, ResolutionTable[row].Item)) {
            index = static_cast<char16_t>(u'0' + row);
            return true;
        }
    }
    return false;
}

// A full path as either system writes one: "/...", "C:\..." or "C:/...", "\\server\...".
bool IsFullPath(std::u16string_view path)
{
    if (!path.empty() && path[0] == u'/')
        return true;
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\')
        return true;
    return path.size() >= 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
           path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    const char16_t lower = Lower(c);
    return lower >= u'a' && lower <= u'f' ? lower - u'a' + 10 : -1;
}

// The path a file: URI names ("file:///home/u/a%20b.rdp", "file:///C:/x.rdp",
// "file://server/share/x.rdp"); empty when it is no such URI.
std::u16string PathOfFileUri(std::u16string_view uri)
{
    if (!StartsWithIgnoringCase(uri, u"file://"))
        return {};
    std::u16string_view rest = uri.substr(7);
    if (StartsWithIgnoringCase(rest, u"localhost/"))
        rest.remove_prefix(9);
    std::string bytes;
    if (rest.empty() || rest[0] != u'/')
        bytes = "//";  // a server's share
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'%' && i + 2 < rest.size() && HexDigit(rest[i + 1]) >= 0 && HexDigit(rest[i + 2]) >= 0) {
            bytes += static_cast<char>(HexDigit(rest[i + 1]) * 16 + HexDigit(rest[i + 2]));
            i += 2;
        } else {
            AppendUtf8(bytes, rest.substr(i, 1));
        }
    }
    std::u16string path = Utf8ToUtf16(bytes);
    // "/C:/..." is the drive's path, and "//server/share/..." a share's: Windows paths, which
    // the system's long form takes only with backslashes.
    if (path.size() >= 3 && path[0] == u'/' && path[2] == u':')
        path.erase(0, 1);
    const bool windows = (path.size() >= 2 && path[1] == u':') || path.rfind(u"//", 0) == 0;
    if (windows)
        for (char16_t& c : path)
            if (c == u'/')
                c = u'\\';
    return path;
}

// Calls `each` with every line of `text` and its number from 1, where CR LF, CR and LF each end
// a line, as in the catalogue (see SplitTextLines). The lines are views into `text`: a pasted
// line may hold a password, and no copy of it is made here.
template <typename Each>
void ForEachLineOf(std::u16string_view text, Each each)
{
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(u"\r\n");
        each(text.substr(0, end), ++number);
        if (end == std::u16string_view::npos)
            return;
        const bool pair = text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n';
        text.remove_prefix(end + (pair ? 2 : 1));
    }
}

class Importer {
public:
    explicit Importer(HostImport& into) : into_(into) {}

    void Text(std::u16string_view text, const std::u16string& sourcePrefix, bool mayNameFiles);
    void File(const std::u16string& path);
    void Refuse(const std::u16string& source, const std::u16string& reason) { Skip(source, reason); }

private:
    void Line(std::u16string_view line, std::u16string source, bool mayNameFiles);
    void Fields(const std::vector<std::u16string_view>& fields, const std::u16string& source);
    void Single(std::u16string_view item, const std::u16string& source, bool mayNameFiles);
    void Add(HostEntry& entry, std::u16string storedForm, const std::u16string& source);
    void Skip(const std::u16string& source, const std::u16string& reason);

    HostImport& into_;
};

void Importer::Skip(const std::u16string& source, const std::u16string& reason)
{
    if (into_.Skipped.size() < HostImport::SkippedKept)
        into_.Skipped.push_back({source, reason, into_.Seen});
    else
        ++into_.SkippedUnlisted;
    ++into_.Seen;
}

// The Add dialog's checks, then the port and resolution as the dialog could give them.
void Importer::Add(HostEntry& entry, std::u16string storedForm, const std::u16string& source)
{
    if (entry.Address.empty()) {
        WipeText(entry.Password);
        Skip(source, EmptyAddress);
        return;
    }
    if (entry.Name.empty())
        entry.Name = entry.Address;
    if (entry.Port.empty())
        entry.Port = DefaultHostPort;
    if (entry.Account.empty())
        entry.Account = DefaultHostAccount;
    std::u16string reason;
    const CheckOutcome outcome =
        CheckHostEntry(entry.Name, entry.Address, entry.Port, entry.Account, entry.Password);
    if (!outcome.Accepted)
        reason = outcome.Message;
    else if (!AllDigits(entry.Port))
        reason = PortNotDigits;
    if (!reason.empty()) {
        WipeText(entry.Password);
        Skip(source, reason);
        return;
    }
    // A host taken already (from the catalogue, or earlier in this import) is left out here,
    // before anything protects its password: a text of many copies of one line costs no more
    // than that one line.
    if (!into_.Identities.insert(HostIdentity(ComposeHostLineWithStoredForm(entry, {}))).second) {
        WipeText(entry.Password);
        Skip(source, AlreadyThere);
        return;
    }
    ImportedHost host;
    host.Entry = std::move(entry);
    host.StoredForm = std::move(storedForm);
    host.Source = source;
    host.Order = into_.Seen++;
    into_.Hosts.push_back(std::move(host));
}

void Importer::Text(std::u16string_view text, const std::u16string& sourcePrefix, bool mayNameFiles)
{
    bool first = true;
    ForEachLineOf(text, [&](std::u16string_view line, std::size_t number) {
        if (Trimmed(line).empty())
            return;
        // A first row of column titles, as a spreadsheet's range often starts, is no host: its
        // address column holds a title (no host is named so; a name may be).
        if (first) {
            first = false;
            const char16_t separator = line.find(u'\t') != std::u16string_view::npos ? u'\t' : u'|';
            const std::vector<std::u16string_view> fields = Cut(line, separator);
            if (fields.size() > 1 && IsColumnTitle(fields[1]))
                return;
        }
        const std::string digits = std::to_string(number);
        Line(line, sourcePrefix + u"第 " + std::u16string(digits.begin(), digits.end()) + u" 行", mayNameFiles);
    });
}

void Importer::Line(std::u16string_view line, std::u16string source, bool mayNameFiles)
{
    if (line.find(u'\t') != std::u16string_view::npos)
        Fields(Cut(line, u'\t'), source);
    else if (line.find(u'|') != std::u16string_view::npos)
        Fields(Cut(line, u'|'), source);
    else
        Single(Trimmed(line), source, mayNameFiles);
}

void Importer::Fields(const std::vector<std::u16string_view>& fields, const std::u16string& source)
{
    const auto field = [&fields](std::size_t i) {
        return i < fields.size() ? Trimmed(fields[i]) : std::u16string_view();
    };
    HostEntry entry;
    entry.Name = field(0);
    entry.Address = field(1);
    entry.Port = field(2);
    entry.Account = field(3);
    // The password is taken exactly: spaces may belong to it. It is copied once, into the
    // entry, whose every way out wipes it.
    if (fields.size() > 4)
        entry.Password.assign(fields[4]);
    std::u16string storedForm;
    std::u16string opened;
    // A protected form, from this catalogue or another user's: kept as it stands, as the
    // catalogue keeps it at start-up.
    if (LooksProtected(entry.Password) || UnprotectPassword(entry.Password, opened)) {
        storedForm = entry.Password;
        entry.Password.clear();
    }
    WipeText(opened);
    if (!ResolutionOfField(field(5), entry.ResolutionIndex)) {
        WipeText(entry.Password);
        Skip(source, BadResolution);
        return;
    }
    // "address:port" in the address column, with no port of its own.
    std::u16string address, port;
    if (entry.Port.empty() && SplitAddressAndPort(entry.Address, address, port) && !port.empty()) {
        entry.Address = std::move(address);
        entry.Port = std::move(port);
    }
    Add(entry, std::move(storedForm), source);
}

void Importer::Single(std::u16string_view item, const std::u16string& source, bool mayNameFiles)
{
    // "Copy as path" puts the path in double quotes.
    if (item.size() >= 2 && item.front() == u'"' && item.back() == u'"')
        item = Trimmed(item.substr(1, item.size() - 2));
    std::u16string path;
    if (StartsWithIgnoringCase(item, u"file:"))
        path = PathOfFileUri(item);
    else if (EndsWithIgnoringCase(item, u".rdp") || IsFullPath(item))
        path = item;
    if (!path.empty() || StartsWithIgnoringCase(item, u"file:")) {
        if (!mayNameFiles)
            Skip(source, NotFollowed);
        else if (!IsFullPath(path))
            Skip(source, NotFullPath);
        else
            File(path);
        return;
    }
    for (char16_t c : item) {
        if (c < 0x20 || IsBlank(c)) {
            Skip(source, NotRecognised);
            return;
        }
    }
    HostEntry entry;
    if (!SplitAddressAndPort(item, entry.Address, entry.Port)) {
        Skip(source, BadAddress);
        return;
    }
    entry.ResolutionIndex = u"0";
    Add(entry, {}, source);
}

void Importer::File(const std::u16string& path)
{
    const std::u16string name = NameOfPath(path);
    const FileKind kind = KindOfFile(path);
    if (kind != FileKind::Regular) {
        Skip(name, kind == FileKind::Missing ? NotFound : NotAFile);
        return;
    }
    FileStamp stamp;
    if (StampOfFile(path, stamp) && stamp.Size > ImportFileLimit) {
        Skip(name, TooLarge);
        return;
    }
    std::string bytes;
    try {
        bytes = ReadWholeFile(path);
    } catch (const FileError& failure) {
        // No right to read it, a failing disk, a share gone: this file is left out, the
        // others are read.
        Skip(name, u"无法读取：" + Utf8ToUtf16(failure.what()));
        return;
    }
    const bool profile = EndsWithIgnoringCase(name, u".rdp");
    if (bytes.size() > ImportFileLimit) {  // it grew since the look
        WipeText(bytes);
        Skip(name, TooLarge);
        return;
    }
    std::u16string text;
    bool readable = true;
    try {
        TextEncoding encoding;
        text = DecodeText(bytes, encoding);
    } catch (const HostFileError&) {
        readable = false;
    }
    WipeText(bytes);
    // A text holds no NUL: a file that does is something else (a picture, a program).
    if (!readable || text.find(u'\0') != std::u16string::npos) {
        WipeText(text);
        Skip(name, profile ? NotProfile : NotText);
        return;
    }
    if (profile) {
        HostEntry entry;
        std::u16string reason;
        if (HostFromProfile(text, name.substr(0, name.size() - 4), entry, reason))
            Add(entry, {}, name);
        else
            Skip(name, reason);
    } else {
        Text(text, name + u" ", false);
    }
    WipeText(text);
}

}  // namespace

ImportedHost::ImportedHost(ImportedHost&& other) noexcept
    : Entry(std::move(other.Entry)),
      StoredForm(std::move(other.StoredForm)),
      Source(std::move(other.Source)),
      Order(other.Order)
{
    WipeText(other.Entry.Password);
}

ImportedHost& ImportedHost::operator=(ImportedHost&& other) noexcept
{
    if (this != &other) {
        WipeText(Entry.Password);
        Entry = std::move(other.Entry);
        StoredForm = std::move(other.StoredForm);
        Source = std::move(other.Source);
        Order = other.Order;
        WipeText(other.Entry.Password);
    }
    return *this;
}

ImportedHost::~ImportedHost()
{
    WipeText(Entry.Password);
}

HostImport::~HostImport() = default;

void LeaveOutHostsOf(const std::vector<std::u16string>& lines, HostImport& into)
{
    into.Identities.reserve(into.Identities.size() + lines.size());
    for (const std::u16string& line : lines) {
        std::u16string identity = HostIdentity(line);
        if (!identity.empty())
            into.Identities.insert(std::move(identity));
    }
}

bool SplitAddressAndPort(std::u16string_view text, std::u16string& address, std::u16string& port)
{
    port.clear();
    if (text.empty())
        return false;
    if (text[0] == u'[') {
        const std::size_t close = text.find(u']');
        if (close == std::u16string_view::npos || close == 1)
            return false;
        address.assign(text.substr(0, close + 1));
        const std::u16string_view rest = text.substr(close + 1);
        if (rest.empty())
            return true;
        if (rest[0] != u':' || !AllDigits(rest.substr(1)))
            return false;
        port.assign(rest.substr(1));
        return true;
    }
    const std::size_t colon = text.find(u':');
    if (colon == std::u16string_view::npos) {
        address.assign(text);
        return true;
    }
    if (text.find(u':', colon + 1) != std::u16string_view::npos) {
        // Two colons or more: an IPv6 address (hex digits, colons, an IPv4 tail, a zone after
        // "%"), which the client reads only in brackets.
        const std::u16string_view numbers = text.substr(0, text.find(u'%'));
        for (char16_t c : numbers)
            if (c != u':' && c != u'.' && HexDigit(c) < 0)
                return false;
        address = u"[" + std::u16string(text) + u"]";
        return true;
    }
    if (colon == 0 || !AllDigits(text.substr(colon + 1)))
        return false;
    address.assign(text.substr(0, colon));
    port.assign(text.substr(colon + 1));
    return true;
}

bool HostFromProfile(std::u16string_view text, const std::u16string& name, HostEntry& entry,
                     std::u16string& reason)
{
    std::u16string fullAddress, account, password;
    bool hasAddress = false;
    int width = -1, height = -1;
    // Each line is "name:type:value"; the last of a name counts, as in the client.
    for (std::u16string& line : SplitTextLines(text)) {
        const std::size_t first = line.find(u':');
        const std::size_t second = first == std::u16string::npos ? first : line.find(u':', first + 1);
        if (second == std::u16string::npos) {
            WipeText(line);
            continue;
        }
        const std::u16string_view key = Trimmed(std::u16string_view(line).substr(0, first));
        const std::u16string_view type = std::u16string_view(line).substr(first + 1, second - first - 1);
        const std::u16string_view value = std::u16string_view(line).substr(second + 1);
        const auto number = [&value] {
            const std::u16string_view digits = Trimmed(value);
            return AllDigits(digits) && digits.size() <= 6 ? std::stoi(Utf16ToUtf8(digits)) : -1;
        };
        if (SameIgnoringCase(key, u"full address") && SameIgnoringCase(type, u"s")) {
            fullAddress = Trimmed(value);
            hasAddress = true;
        } else if (SameIgnoringCase(key, u"username") && SameIgnoringCase(type, u"s")) {
            account = Trimmed(value);
        } else if (SameIgnoringCase(key, u"desktopwidth") && SameIgnoringCase(type, u"i")) {
            width = number();
        } else if (SameIgnoringCase(key, u"desktopheight") && SameIgnoringCase(type, u"i")) {
            height = number();
        } else if (SameIgnoringCase(key, u"password 51") && SameIgnoringCase(type, u"b")) {
            WipeText(password);
            // Only the Windows service's blob of this user opens; anything else leaves it empty.
            if (!UnprotectProfilePassword(std::u16string(Trimmed(value)), password))
                password.clear();
            // Some tools protect the text with its terminating zero.
            while (!password.empty() && password.back() == u'\0')
                password.pop_back();
        }
        WipeText(line);
    }
    if (!hasAddress || fullAddress.empty()) {
        WipeText(password);
        reason = NoAddress;
        return false;
    }
    entry = HostEntry();
    if (!SplitAddressAndPort(fullAddress, entry.Address, entry.Port)) {
        WipeText(password);
        reason = BadAddress;
        return false;
    }
    entry.Name = name;
    entry.Account = account;
    entry.Password = std::move(password);
    entry.ResolutionIndex = u"0";
    for (std::size_t row = 1; row < ResolutionTable.size(); ++row)
        if (ResolutionTable[row].Width == width && ResolutionTable[row].Height == height)
            entry.ResolutionIndex = static_cast<char16_t>(u'0' + row);
    return true;
}

void ImportPastedText(std::u16string_view text, HostImport& into)
{
    Importer importer(into);
    if (text.size() > ImportTextLimit)
        importer.Refuse(u"粘贴的文本", TextTooLarge);
    else
        importer.Text(text, u"", true);
}

void ImportFiles(const std::vector<std::u16string>& paths, HostImport& into)
{
    Importer importer(into);
    for (const std::u16string& path : paths)
        importer.File(path);
}
