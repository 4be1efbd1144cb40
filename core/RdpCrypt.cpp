#include "RdpCrypt.h"

#include <cstring>
#include <vector>

#include "dataprotect.h"
#include "securewipe.h"

namespace {

// The value of a hex digit (either case), -1 for any other character. A table: start-up
// looks at every stored password.
struct HexDigits {
    signed char Value[128];
    constexpr HexDigits() : Value()
    {
        for (int c = 0; c < 128; ++c)
            Value[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                       : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                       : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                              : -1;
    }
};
constexpr HexDigits Hex;

int HexValue(char16_t c)
{
    return c < 128 ? Hex.Value[c] : -1;
}

// Whether all of `text` is hex digits. Four UTF-16 units are tested together as 16-bit lanes
// of one word: every lane must be below 0x80, and then adding a constant sets a lane's bit 7
// exactly when the lane is at least a given character, which gives the ranges "0"-"9" and,
// after folding case with 0x20, "a"-"f".
bool AllHexDigits(std::u16string_view text)
{
    constexpr std::uint64_t Lanes = 0x0001000100010001ULL;
    constexpr std::uint64_t Bit7 = 0x0080 * Lanes;
    const auto atLeast = [](std::uint64_t word, unsigned c) { return (word + (0x80 - c) * Lanes) & Bit7; };
    std::size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (word & (0xFF80 * Lanes))
            return false;
        const std::uint64_t folded = word | (0x20 * Lanes);
        const std::uint64_t digit = atLeast(word, '0') & ~atLeast(word, '9' + 1);
        const std::uint64_t letter = atLeast(folded, 'a') & ~atLeast(folded, 'f' + 1);
        if ((digit | letter) != Bit7)
            return false;
    }
    for (; i < text.size(); ++i)
        if (HexValue(text[i]) < 0)
            return false;
    return true;
}

// The bytes of a text that is non-empty, of even length and hex digits only; false for any
// other text, which therefore never reaches the data-protection service.
bool HexToBytes(const std::u16string& text, std::vector<std::uint8_t>& bytes)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    bytes.resize(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return true;
}

}  // namespace

std::u16string BytesToHex(const std::uint8_t* bytes, long long count)
{
    static const char16_t digits[] = u"0123456789ABCDEF";
    if (count <= 0 || !bytes)
        return std::u16string();
    std::u16string text(static_cast<std::size_t>(count) * 2, u'0');
    for (long long i = 0; i < count; ++i) {
        text[static_cast<std::size_t>(2 * i)] = digits[bytes[i] >> 4];
        text[static_cast<std::size_t>(2 * i + 1)] = digits[bytes[i] & 0x0F];
    }
    return text;
}

std::u16string ProtectPassword(const std::u16string& password)
{
    // The protected input is the password's UTF-16 little-endian code units, no terminator.
    std::vector<std::uint8_t> plain(password.size() * 2);
    for (std::size_t i = 0; i < password.size(); ++i) {
        plain[2 * i] = static_cast<std::uint8_t>(password[i] & 0xFF);
        plain[2 * i + 1] = static_cast<std::uint8_t>(password[i] >> 8);
    }
    std::vector<std::uint8_t> blob;
    const bool ok = ProtectData(plain, u"psw", blob);
    WipeBytes(plain);
    if (!ok)
        return std::u16string();
    return BytesToHex(blob.data(), static_cast<long long>(blob.size()));
}

std::u16string WhyProtectionFailed()
{
    return ProtectionFailureReason();
}

namespace {

using Unprotect = bool (*)(const std::vector<std::uint8_t>&, std::vector<std::uint8_t>&);

bool UnprotectWith(Unprotect unprotect, const std::u16string& text, std::u16string& password)
{
    std::vector<std::uint8_t> blob;
    if (!HexToBytes(text, blob))
        return false;
    std::vector<std::uint8_t> plain;
    if (!unprotect(blob, plain))
        return false;
    password.assign(plain.size() / 2, u'\0');  // a single odd last byte is dropped
    for (std::size_t i = 0; i < password.size(); ++i)
        password[i] = static_cast<char16_t>(plain[2 * i] | (plain[2 * i + 1] << 8));
    WipeBytes(plain);
    return true;
}

}  // namespace

bool UnprotectPassword(const std::u16string& text, std::u16string& password)
{
    return UnprotectWith(&UnprotectData, text, password);
}

bool UnprotectProfilePassword(const std::u16string& text, std::u16string& password)
{
    return UnprotectWith(&UnprotectClientProfileData, text, password);
}

bool LooksProtected(std::u16string_view text)
{
    // Runs over every stored password at start-up: checks in place instead of decoding into
    // a buffer, four characters at a time.
    if (text.empty() || text.size() % 2 != 0 || !AllHexDigits(text))
        return false;
    const auto startsWith = [&](const std::uint8_t* header, std::size_t size) {
        if (size == 0 || text.size() < 2 * size)
            return false;
        for (std::size_t i = 0; i < size; ++i)
            if (((HexValue(text[2 * i]) << 4) | HexValue(text[2 * i + 1])) != header[i])
                return false;
        return true;
    };
    const std::vector<std::uint8_t>& own = ProtectedBlobHeader();
    return startsWith(WindowsBlobHeader, sizeof WindowsBlobHeader) || startsWith(own.data(), own.size());
}
