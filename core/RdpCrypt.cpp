#include "RdpCrypt.h"

#include <algorithm>
#include <vector>

#include "dataprotect.h"

namespace {

// Every blob of the Windows data-protection service starts with its version and provider.
const std::uint8_t WindowsBlobHeader[] = {0x01, 0x00, 0x00, 0x00, 0xD0, 0x8C, 0x9D, 0xDF, 0x01, 0x15,
                                          0xD1, 0x11, 0x8C, 0x7A, 0x00, 0xC0, 0x4F, 0xC2, 0x97, 0xEB};

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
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

// Clears a buffer that held a password; the volatile access keeps the stores.
void Wipe(std::vector<std::uint8_t>& bytes)
{
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        p[i] = 0;
}

bool HasPrefix(const std::vector<std::uint8_t>& bytes, const std::uint8_t* prefix, std::size_t size)
{
    return size > 0 && bytes.size() >= size && std::equal(prefix, prefix + size, bytes.begin());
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
    Wipe(plain);
    if (!ok)
        return std::u16string();
    return BytesToHex(blob.data(), static_cast<long long>(blob.size()));
}

bool UnprotectPassword(const std::u16string& text, std::u16string& password)
{
    std::vector<std::uint8_t> blob;
    if (!HexToBytes(text, blob))
        return false;
    std::vector<std::uint8_t> plain;
    if (!UnprotectData(blob, plain))
        return false;
    password.assign(plain.size() / 2, u'\0');  // a single odd last byte is dropped
    for (std::size_t i = 0; i < password.size(); ++i)
        password[i] = static_cast<char16_t>(plain[2 * i] | (plain[2 * i + 1] << 8));
    Wipe(plain);
    return true;
}

bool LooksProtected(const std::u16string& text)
{
    std::vector<std::uint8_t> bytes;
    if (!HexToBytes(text, bytes))
        return false;
    const std::vector<std::uint8_t>& own = ProtectedBlobHeader();
    return HasPrefix(bytes, WindowsBlobHeader, sizeof WindowsBlobHeader) ||
           HasPrefix(bytes, own.data(), own.size());
}
