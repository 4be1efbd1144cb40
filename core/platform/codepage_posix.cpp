// The legacy code page on Linux: the codeset of the user's locale (LC_ALL, LC_CTYPE, LANG),
// taken once, converted with iconv. The plain C/POSIX locale, whose codeset is ASCII, counts
// as UTF-8 so that such a session neither loses nor garbles non-ASCII text. Under a UTF-8
// locale the legacy code page is the Windows code page of the locale's language, which is
// what a catalogue carried over from that user's Windows machine is written in.

#include "codepage.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "unicode.h"

namespace {

struct AnsiSetting {
    std::string Codeset;
    unsigned CodePage = 65001;
    locale_t Locale = static_cast<locale_t>(0);  // the user's LC_CTYPE, for transliteration
    // Under a UTF-8 locale: the legacy code page and its iconv name; else 0 and empty.
    unsigned LegacyCodePage = 0;
    std::string LegacyCodeset;
};

std::string Normalised(const std::string& codeset)
{
    std::string name;
    for (char c : codeset) {
        if (c == '-' || c == '_' || c == '.' || c == ' ')
            continue;
        name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return name;
}

// The Windows number of a codeset, for the one place the number matters (65001 writes a
// byte-order mark) and for callers that show it; 0 when it has none.
unsigned CodePageOf(const std::string& codeset)
{
    const std::string name = Normalised(codeset);
    struct Known {
        const char* Name;
        unsigned CodePage;
    };
    static const Known known[] = {
        {"UTF8", 65001},       {"ANSIX3.41968", 65001}, {"ANSIX341968", 65001}, {"ASCII", 65001},
        {"USASCII", 65001},    {"GBK", 936},            {"GB2312", 936},        {"EUCCN", 936},
        {"CP936", 936},        {"GB18030", 54936},      {"BIG5", 950},          {"BIG5HKSCS", 950},
        {"CP950", 950},        {"SJIS", 932},           {"SHIFTJIS", 932},      {"CP932", 932},
        {"EUCJP", 20932},      {"EUCKR", 51949},        {"CP949", 949},         {"KOI8R", 20866},
        {"KOI8U", 21866},      {"TIS620", 874},         {"ISO88591", 28591},    {"ISO88592", 28592},
        {"ISO88595", 28595},   {"ISO88597", 28597},     {"ISO88599", 28599},    {"ISO885915", 28605},
        {"CP1250", 1250},      {"CP1251", 1251},        {"CP1252", 1252},       {"CP1253", 1253},
        {"CP1254", 1254},      {"CP1255", 1255},        {"CP1256", 1256},       {"CP1257", 1257},
    };
    for (const Known& entry : known)
        if (name == entry.Name)
            return entry.CodePage;
    return 0;
}

iconv_t Descriptor(const std::string& to, const std::string& from);

bool IconvKnows(const std::string& codeset)
{
    return Descriptor("UTF-16LE", codeset) != reinterpret_cast<iconv_t>(-1);
}

// The locale's name as the C library chooses it for LC_CTYPE: the first of LC_ALL, LC_CTYPE
// and LANG that is set and not empty. The name is taken even when that locale is not
// installed here: it still says which language the user works in.
std::string LocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return std::string();
}

AnsiSetting TakeSetting()
{
    AnsiSetting setting;
    // A locale object of its own, so the process's global locale is neither read nor changed.
    setting.Locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (setting.Locale == static_cast<locale_t>(0))
        setting.Locale = ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    const char* codeset =
        setting.Locale != static_cast<locale_t>(0) ? ::nl_langinfo_l(CODESET, setting.Locale) : nullptr;
    setting.Codeset = codeset && *codeset ? codeset : "ANSI_X3.4-1968";
    setting.CodePage = CodePageOf(setting.Codeset);
    // A codeset iconv does not know cannot be converted at all: fall back to UTF-8.
    if (setting.CodePage != 65001 && !IconvKnows(setting.Codeset))
        setting.CodePage = 65001;
    if (setting.CodePage == 65001) {
        const unsigned legacy = WindowsCodePageOfLocale(LocaleName());
        const std::string legacyCodeset = "CP" + std::to_string(legacy);
        if (IconvKnows(legacyCodeset)) {
            setting.LegacyCodePage = legacy;
            setting.LegacyCodeset = legacyCodeset;
        }
    }
    return setting;
}

const AnsiSetting& Setting()
{
    static const AnsiSetting setting = TakeSetting();
    return setting;
}

bool IsUtf8()
{
    return Setting().CodePage == 65001;
}

const iconv_t NotOpened = reinterpret_cast<iconv_t>(-1);

// An iconv descriptor from `from` to `to`, opened once per thread and brought back to its
// initial state for each use (NotOpened when iconv knows no such conversion). Reading a
// catalogue whose lines are in two encodings converts line by line; opening a descriptor for
// every line would cost more than converting it.
iconv_t Descriptor(const std::string& to, const std::string& from)
{
    struct Opened {
        std::string To, From;
        iconv_t Handle;
    };
    struct Cache {
        std::vector<Opened> Entries;
        ~Cache()
        {
            for (const Opened& entry : Entries)
                if (entry.Handle != NotOpened)
                    ::iconv_close(entry.Handle);
        }
    };
    thread_local Cache cache;
    for (const Opened& entry : cache.Entries)
        if (entry.To == to && entry.From == from) {
            if (entry.Handle != NotOpened)
                ::iconv(entry.Handle, nullptr, nullptr, nullptr, nullptr);
            return entry.Handle;
        }
    const iconv_t handle = ::iconv_open(to.c_str(), from.c_str());
    cache.Entries.push_back({to, from, handle});
    return handle;
}

// Runs iconv over the whole input into room for `expectedSize` bytes (more when needed); on a
// byte (or character) it cannot take, `onInvalid` is told how much input is left and returns
// how many input bytes to skip after appending its own replacement to the string it is given.
template <typename OnInvalid>
void Convert(iconv_t cd, const char* input, std::size_t inputSize, std::size_t expectedSize, std::string& out,
             OnInvalid onInvalid)
{
    char* in = const_cast<char*>(input);
    std::size_t inLeft = inputSize;
    std::size_t used = out.size();
    out.resize(used + expectedSize + 16);
    std::string replacement;
    while (inLeft > 0) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t result = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (result != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        // EILSEQ or EINVAL (an incomplete sequence at the end): substitute and go on. The
        // output keeps its size (text full of such characters stays linear).
        replacement.clear();
        const std::size_t skip = onInvalid(in, inLeft, replacement);
        in += skip;
        inLeft -= skip;
        if (out.size() - used < replacement.size())
            out.resize(out.size() * 2 + replacement.size());
        replacement.copy(out.data() + used, replacement.size());
        used += replacement.size();
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset any shift state
    }
    // Flush a stateful encoding's closing sequence.
    for (;;) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t result = ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (result != static_cast<std::size_t>(-1) || errno != E2BIG)
            break;
        out.resize(out.size() * 2 + 16);
    }
    out.resize(used);
}

// What the code page cannot hold is written the way the Windows conversion writes it: as one
// look-alike character of the code page where there is one (the locale's transliteration
// gives "o" for "ő"), else as the default character "?". A longer stand-in is not taken: the
// Windows conversion never writes one, and glibc's ("(C)", "fi", ":-D" for U+1F600 since
// 2.41) change between its releases, so the same name would be saved differently. Nor is a
// look-alike for a character beyond the BMP (a surrogate pair): Windows has none, and glibc
// keeps adding them (2.41 maps U+1CCD6 to "A", 2.36 to nothing); within the BMP the single
// look-alikes of glibc 2.36 and 2.41 are the same.
void AppendLookAlike(iconv_t transliteration, iconv_t decoder, char32_t point, std::string& out)
{
    char lookAlike[16];
    std::size_t length = 0;
    const bool bmp = point < 0x10000 && (point < 0xD800 || point > 0xDFFF);
    if (transliteration != reinterpret_cast<iconv_t>(-1) && bmp) {
        char* in = reinterpret_cast<char*>(&point);
        std::size_t inLeft = sizeof point;
        char* outPtr = lookAlike;
        std::size_t outLeft = sizeof lookAlike;
        ::iconv(transliteration, nullptr, nullptr, nullptr, nullptr);
        if (::iconv(transliteration, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
            inLeft == 0)
            length = sizeof lookAlike - outLeft;
    }
    // One character of the code page: its bytes read back as exactly one code point.
    char32_t back[2];
    char* in = lookAlike;
    std::size_t inLeft = length;
    char* backPtr = reinterpret_cast<char*>(back);
    std::size_t backLeft = sizeof back;
    bool one = false;
    if (length > 0 && decoder != reinterpret_cast<iconv_t>(-1)) {
        ::iconv(decoder, nullptr, nullptr, nullptr, nullptr);
        one = ::iconv(decoder, &in, &inLeft, &backPtr, &backLeft) != static_cast<std::size_t>(-1) &&
              inLeft == 0 && backLeft == sizeof back - sizeof(char32_t);
    }
    if (one)
        out.append(lookAlike, length);
    else
        out.push_back('?');
}

// What becomes of bytes that form no character of the code page.
enum class Invalid {
    Fail,        // the conversion fails
    Substitute,  // U+FFFD for each byte
    Escape,      // each byte's escape, so that nothing is lost
};

// Bytes in `codeset` to UTF-16; false at the first byte that forms no character when
// `invalid` is Fail.
bool Decode(const std::string& codeset, std::string_view bytes, std::u16string& text, Invalid invalid)
{
    text.clear();
    const iconv_t cd = Descriptor("UTF-16LE", codeset);
    if (cd == NotOpened) {
        if (invalid == Invalid::Escape)
            text = Utf8ToUtf16KeepingBytes(bytes);
        else
            text = Utf8ToUtf16(bytes);
        return invalid != Invalid::Fail;
    }
    std::string units;
    bool complete = true;
    // Two bytes of UTF-16 for each byte at most.
    Convert(cd, bytes.data(), bytes.size(), bytes.size() * 2, units, [&](const char* in, std::size_t left, std::string& out) {
        if (invalid == Invalid::Fail) {
            complete = false;
            return left;  // nothing more to convert
        }
        const auto byte = static_cast<unsigned char>(*in);
        // Below 0x80 every code page this reads takes every byte; were one refused, it is
        // kept as the character of that number, which writes back as the same byte.
        const char16_t unit = invalid == Invalid::Substitute ? u'\uFFFD'
                              : byte >= 0x80                 ? EscapedByte(byte)
                                                             : static_cast<char16_t>(byte);
        out.push_back(static_cast<char>(unit & 0xFF));  // little-endian
        out.push_back(static_cast<char>(unit >> 8));
        return std::size_t{1};
    });
    if (!complete)
        return false;
    text.resize(units.size() / 2);
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<std::uint8_t>(units[2 * i]) |
                                        (static_cast<std::uint8_t>(units[2 * i + 1]) << 8));
    return true;
}

// What becomes of a character the code page cannot hold.
enum class Unheld {
    LookAlike,  // one look-alike character or "?" (AppendLookAlike)
    Fail,       // the conversion fails
};

// UTF-16 to `codeset`, every byte escape as its byte; false when `unheld` is Fail and a
// character cannot be held (`bytes` then unspecified).
bool Encode(const std::string& codeset, std::u16string_view text, std::string& bytes, Unheld unheld)
{
    bytes.clear();
    // From code points (glibc's own form, "WCHAR_T"): one conversion step, so a character the
    // code page cannot hold costs no second pass over what came before it, as it does from
    // UTF-16.
    const iconv_t cd = Descriptor(codeset, "WCHAR_T");
    if (cd == NotOpened) {
        AppendUtf8KeepingBytes(bytes, text);
        return unheld != Unheld::Fail;
    }
    // A surrogate pair is one code point; a lone surrogate stays as it is and is not taken.
    std::u32string points;
    points.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            points.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            points.push_back(unit);
        }
    }
    const AnsiSetting& setting = Setting();
    // Transliteration follows the calling thread's locale: the user's, for this call.
    const locale_t previous = unheld == Unheld::LookAlike ? ::uselocale(setting.Locale) : static_cast<locale_t>(0);
    // Opened at the first character the code page cannot hold.
    iconv_t transliteration = NotOpened;
    iconv_t decoder = NotOpened;
    bool lookAlikesOpened = false;
    bool complete = true;
    // Up to four bytes a character (GB18030); GBK and Big5 take two.
    Convert(cd, reinterpret_cast<const char*>(points.data()), points.size() * sizeof(char32_t), points.size() * 4,
            bytes, [&](const char* in, std::size_t left, std::string& out) {
                const std::size_t size = left < sizeof(char32_t) ? left : sizeof(char32_t);
                char32_t point = 0xFFFD;
                if (size == sizeof(char32_t))
                    std::memcpy(&point, in, sizeof point);
                // A lone low surrogate of the escape range is a byte the file held.
                if (point >= 0xDC80 && point <= 0xDCFF) {
                    out.push_back(static_cast<char>(point & 0xFF));
                    return size;
                }
                if (unheld == Unheld::Fail) {
                    complete = false;
                    return left;  // nothing more to convert
                }
                if (!lookAlikesOpened) {
                    transliteration = ::iconv_open((codeset + "//TRANSLIT").c_str(), "WCHAR_T");
                    decoder = ::iconv_open("WCHAR_T", codeset.c_str());
                    lookAlikesOpened = true;
                }
                AppendLookAlike(transliteration, decoder, point, out);
                return size;
            });
    for (const iconv_t opened : {transliteration, decoder})
        if (opened != NotOpened)
            ::iconv_close(opened);
    if (unheld == Unheld::LookAlike)
        ::uselocale(previous);
    return complete;
}

}  // namespace

unsigned AnsiCodePage()
{
    return Setting().CodePage;
}

std::u16string AnsiToUtf16(std::string_view bytes)
{
    if (IsUtf8())
        return Utf8ToUtf16(bytes);
    std::u16string text;
    Decode(Setting().Codeset, bytes, text, Invalid::Substitute);
    return text;
}

bool AnsiToUtf16Strict(std::string_view bytes, std::u16string& text)
{
    if (IsUtf8())
        return Utf8ToUtf16Strict(bytes, text);
    return Decode(Setting().Codeset, bytes, text, Invalid::Fail);
}

std::u16string AnsiToUtf16KeepingBytes(std::string_view bytes)
{
    if (IsUtf8())
        return Utf8ToUtf16KeepingBytes(bytes);
    std::u16string text;
    Decode(Setting().Codeset, bytes, text, Invalid::Escape);
    return text;
}

std::string Utf16ToAnsi(std::u16string_view text)
{
    std::string bytes;
    if (IsUtf8())
        AppendUtf8KeepingBytes(bytes, text);
    else
        Encode(Setting().Codeset, text, bytes, Unheld::LookAlike);
    return bytes;
}

bool Utf16ToAnsiStrict(std::u16string_view text, std::string& bytes)
{
    if (IsUtf8()) {
        bytes.clear();
        return AppendUtf8KeepingBytesExactly(bytes, text);
    }
    return Encode(Setting().Codeset, text, bytes, Unheld::Fail);
}

unsigned LegacyCodePage()
{
    return Setting().LegacyCodePage;
}

bool LegacyToUtf16Strict(std::string_view bytes, std::u16string& text)
{
    return LegacyCodePage() != 0 && Decode(Setting().LegacyCodeset, bytes, text, Invalid::Fail);
}

std::u16string LegacyToUtf16KeepingBytes(std::string_view bytes)
{
    if (LegacyCodePage() == 0)
        return AnsiToUtf16KeepingBytes(bytes);
    std::u16string text;
    Decode(Setting().LegacyCodeset, bytes, text, Invalid::Escape);
    return text;
}

bool Utf16ToLegacyStrict(std::u16string_view text, std::string& bytes)
{
    if (LegacyCodePage() == 0)
        return Utf16ToAnsiStrict(text, bytes);
    return Encode(Setting().LegacyCodeset, text, bytes, Unheld::Fail);
}
