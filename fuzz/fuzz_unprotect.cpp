// Any text as a stored password form. The first input byte picks how the rest is read:
//   0: each byte one character (hex-like texts the mutator edits easily)
//   1: raw UTF-16 code units
//   2: edits to a real protected form made at start: (position, xor) byte pairs and a
//      final length, so the decryption's checks see right-sized, right-headed damage.
// A form opens only when it is a real form of this user's key, unchanged.

#include <string>
#include <vector>

#include "RdpCrypt.h"
#include "fuzzsupport.h"

namespace {

const std::u16string SecretPassword = u"correct horse 电池";
std::u16string RealForm;
std::vector<std::uint8_t> RealBlob;

std::vector<std::uint8_t> BytesOfHex(const std::u16string& hex)
{
    auto digit = [](char16_t c) { return c <= u'9' ? c - u'0' : (c & ~0x20) - u'A' + 10; };
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UsePrivateKeyFolder();
    RealForm = ProtectPassword(SecretPassword);
    FUZZ_CHECK(!RealForm.empty());
    RealBlob = BytesOfHex(RealForm);
    std::u16string opened;
    FUZZ_CHECK(UnprotectPassword(RealForm, opened) && opened == SecretPassword);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0] % 3;
    ++data;
    --size;

    std::u16string text;
    bool untouchedRealForm = false;
    if (mode == 0) {
        text = fuzz::Utf16FromBytes(data, size);
    } else if (mode == 1) {
        text = fuzz::Utf16FromPairs(data, size);
    } else {
        std::vector<std::uint8_t> blob = RealBlob;
        std::size_t i = 0;
        for (; i + 1 < size; i += 2)
            blob[data[i] % blob.size()] ^= data[i + 1];
        if (i < size)  // an odd last byte cuts the blob to that length
            blob.resize(std::min<std::size_t>(blob.size(), data[i]));
        untouchedRealForm = blob == RealBlob;
        text = BytesToHex(blob.data(), static_cast<long long>(blob.size()));
        FUZZ_CHECK(text.size() == 2 * blob.size());
    }

    LooksProtected(text);
    std::u16string opened;
    const bool ok = UnprotectPassword(text, opened);
    if (mode == 2)
        FUZZ_CHECK(ok == untouchedRealForm);
    if (!ok)
        return 0;

    // Only an even-length hex text can be a form; what opened is this user's and goes back
    // through protection unchanged.
    FUZZ_CHECK(!text.empty() && text.size() % 2 == 0 && fuzz::IsHexText(text));
    FUZZ_CHECK(LooksProtected(text));
    std::u16string reopened;
    FUZZ_CHECK(UnprotectPassword(ProtectPassword(opened), reopened) && reopened == opened);
    return 0;
}
