#include "dataprotect.h"

#include <windows.h>
#include <wincrypt.h>

#include <iterator>
#include <string>

namespace {

// Copies the service's output and releases its buffer right away.
void TakeBlob(DATA_BLOB& out, std::vector<std::uint8_t>& into)
{
    into.assign(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
}

DWORD LastProtectError = 0;

}  // namespace

std::u16string ProtectionFailureReason()
{
    const std::string code = std::to_string(LastProtectError);
    return u"系统的数据保护服务没有完成保护（错误代码 " + std::u16string(code.begin(), code.end()) + u"）。";
}

bool ProtectData(const std::vector<std::uint8_t>& plain, const std::u16string& description,
                 std::vector<std::uint8_t>& blob)
{
    // The service refuses a null pointer even with length 0, so an empty password still
    // points at a valid byte.
    static std::uint8_t emptyInput = 0;
    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(plain.size());
    in.pbData = plain.empty() ? &emptyInput : const_cast<BYTE*>(plain.data());
    DATA_BLOB out = {};
    if (!CryptProtectData(&in, reinterpret_cast<LPCWSTR>(description.c_str()), nullptr, nullptr,
                          nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        LastProtectError = GetLastError();
        return false;
    }
    TakeBlob(out, blob);
    return true;
}

bool UnprotectData(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& plain)
{
    if (blob.empty())
        return false;
    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(blob.size());
    in.pbData = const_cast<BYTE*>(blob.data());
    DATA_BLOB out = {};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return false;
    TakeBlob(out, plain);
    return true;
}

bool UnprotectClientProfileData(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& plain)
{
    return UnprotectData(blob, plain);
}

const std::vector<std::uint8_t>& ProtectedBlobHeader()
{
    static const std::vector<std::uint8_t> windows(std::begin(WindowsBlobHeader),
                                                   std::end(WindowsBlobHeader));
    // Wine's service writes the same layout with a provider of its own, the 16 bytes
    // "Wine Crypt32 ok" and a zero; under Wine that is the header this platform's blobs carry.
    static const std::vector<std::uint8_t> wine = {
        0x01, 0x00, 0x00, 0x00, 'W', 'i', 'n', 'e', ' ', 'C',
        'r',  'y',  'p',  't',  '3', '2', ' ', 'o', 'k', 0x00,
    };
    static const bool underWine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return underWine ? wine : windows;
}
