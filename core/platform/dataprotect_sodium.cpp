// Per-user data protection on Linux: XChaCha20-Poly1305 (libsodium) under a random 32-byte
// key of the current user, kept in $XDG_DATA_HOME/rdpbatch/key (default
// ~/.local/share/rdpbatch/key). The key is made on first use and never replaced: a new key
// would make every password protected so far unreadable.
//
// Blob layout, all of it hex-encoded by the caller:
//   header (8) | description length in bytes (4, little-endian) | description (UTF-16LE)
//   | nonce (24) | ciphertext with its 16-byte tag
// Everything before the nonce is bound in as associated data, so a changed header or
// description makes the blob fail to open just like a changed ciphertext byte.

#include "dataprotect.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::vector<std::uint8_t> Header = {'R', 'D', 'P', 'B', 'X', 'C', 0x01, 0x00};
constexpr std::size_t KeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t NonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
const char KeyName[] = "key";

bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool IsAbsolute(const char* path)
{
    return path && path[0] == '/';
}

// The key's folder; empty when the user has no home to put it in.
std::string KeyFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (IsAbsolute(data))  // the base-directory rules ignore a relative value
        return std::string(data) + "/rdpbatch";
    std::string home;
    const char* homeVariable = std::getenv("HOME");
    if (IsAbsolute(homeVariable)) {
        home = homeVariable;
    } else {
        struct passwd entry;
        struct passwd* found = nullptr;
        char buffer[4096];
        if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
            IsAbsolute(found->pw_dir))
            home = found->pw_dir;
    }
    if (home.empty())
        return std::string();
    return home + "/.local/share/rdpbatch";
}

// Creates the folder and any missing parents, each readable by the user only.
void MakeFolders(const std::string& folder)
{
    for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            // Let the open that follows tell whether the folder is usable.
        }
        if (slash == std::string::npos)
            return;
    }
}

bool ReadExactly(int fd, unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Writes a fresh key under a temporary name and links it to the key's name. link() never
// replaces what is already there (a key made meanwhile, or anything planted at the name),
// so an existing key is never overwritten.
void CreateKey(int folder)
{
    unsigned char key[KeySize];
    unsigned char suffix[8];
    randombytes_buf(key, sizeof key);
    randombytes_buf(suffix, sizeof suffix);
    char hex[2 * sizeof suffix + 1];
    sodium_bin2hex(hex, sizeof hex, suffix, sizeof suffix);
    const std::string temporary = std::string(KeyName) + ".new." + hex;

    const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        sodium_memzero(key, sizeof key);
        return;
    }
    bool written = true;
    std::size_t done = 0;
    while (done < sizeof key) {
        const ssize_t result = ::write(fd, key + done, sizeof key - done);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(result);
    }
    sodium_memzero(key, sizeof key);
    written = written && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written)
        (void)::linkat(folder, temporary.c_str(), folder, KeyName, 0);
    ::unlinkat(folder, temporary.c_str(), 0);
    (void)::fsync(folder);
}

// The key read from the folder; false when it is missing (and `create` is false or making it
// failed) or is not a 32-byte regular file of this user.
bool ReadKey(const std::string& folderPath, bool create, unsigned char* key, struct stat& identity)
{
    if (create)
        MakeFolders(folderPath);
    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    int fd = ::openat(folder, KeyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT && create) {
        CreateKey(folder);
        fd = ::openat(folder, KeyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    ::close(folder);
    if (fd < 0)
        return false;
    const bool ok = ::fstat(fd, &identity) == 0 && S_ISREG(identity.st_mode) &&
                    identity.st_uid == ::geteuid() && identity.st_size == static_cast<off_t>(KeySize) &&
                    ReadExactly(fd, key, KeySize);
    ::close(fd);
    if (!ok)
        sodium_memzero(key, KeySize);
    return ok;
}

// The key, read once and reused while the file at its path stays the same one: the whole
// catalogue is opened at start-up, and reading the file for each password would dominate.
struct CachedKey {
    std::string Path;
    dev_t Device = 0;
    ino_t Inode = 0;
    struct timespec Modified = {};
    bool Loaded = false;
    unsigned char Key[KeySize] = {};
};
CachedKey Cache;

bool SameFile(const struct stat& a, const CachedKey& b)
{
    return a.st_dev == b.Device && a.st_ino == b.Inode && a.st_mtim.tv_sec == b.Modified.tv_sec &&
           a.st_mtim.tv_nsec == b.Modified.tv_nsec;
}

const unsigned char* UserKey(bool create)
{
    if (!SodiumReady())
        return nullptr;
    const std::string folder = KeyFolder();
    if (folder.empty())
        return nullptr;
    const std::string path = folder + "/" + KeyName;
    struct stat now;
    if (Cache.Loaded && Cache.Path == path && ::lstat(path.c_str(), &now) == 0 && SameFile(now, Cache))
        return Cache.Key;
    sodium_memzero(Cache.Key, sizeof Cache.Key);
    Cache.Loaded = false;
    struct stat identity;
    if (!ReadKey(folder, create, Cache.Key, identity))
        return nullptr;
    Cache.Path = path;
    Cache.Device = identity.st_dev;
    Cache.Inode = identity.st_ino;
    Cache.Modified = identity.st_mtim;
    Cache.Loaded = true;
    return Cache.Key;
}

void PutUint32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

const std::vector<std::uint8_t>& ProtectedBlobHeader()
{
    return Header;
}

bool ProtectData(const std::vector<std::uint8_t>& plain, const std::u16string& description,
                 std::vector<std::uint8_t>& blob)
{
    const unsigned char* key = UserKey(true);
    if (!key)
        return false;
    std::vector<std::uint8_t> out(Header);
    PutUint32(out, static_cast<std::uint32_t>(description.size() * 2));
    for (char16_t unit : description) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    const std::size_t associated = out.size();
    out.resize(associated + NonceSize + plain.size() + TagSize);
    unsigned char* nonce = out.data() + associated;
    randombytes_buf(nonce, NonceSize);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + NonceSize, &length, plain.data(), plain.size(),
                                                   out.data(), associated, nullptr, nonce, key) != 0)
        return false;
    out.resize(associated + NonceSize + static_cast<std::size_t>(length));
    blob = std::move(out);
    return true;
}

bool UnprotectData(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& plain)
{
    const std::size_t fixed = Header.size() + 4;
    if (blob.size() < fixed + NonceSize + TagSize || !std::equal(Header.begin(), Header.end(), blob.begin()))
        return false;
    std::uint32_t descriptionSize = 0;
    for (int i = 0; i < 4; ++i)
        descriptionSize |= static_cast<std::uint32_t>(blob[Header.size() + i]) << (8 * i);
    if (descriptionSize > blob.size() - fixed - NonceSize - TagSize)
        return false;
    const std::size_t associated = fixed + descriptionSize;
    const unsigned char* key = UserKey(false);
    if (!key)
        return false;
    const unsigned char* nonce = blob.data() + associated;
    const unsigned char* sealed = nonce + NonceSize;
    const std::size_t sealedSize = blob.size() - associated - NonceSize;
    std::vector<std::uint8_t> out(sealedSize - TagSize);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &length, nullptr, sealed, sealedSize,
                                                   blob.data(), associated, nonce, key) != 0)
        return false;
    out.resize(static_cast<std::size_t>(length));
    plain = std::move(out);
    return true;
}
