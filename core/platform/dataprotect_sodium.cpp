// Per-user data protection on Linux: XChaCha20-Poly1305 (libsodium) under a random 32-byte
// key of the current user. The key lives in the desktop's keyring (the Secret Service) when
// the session has one; otherwise in the file $XDG_DATA_HOME/rdpbatch/key (default
// ~/.local/share/rdpbatch/key). It is made on first use and never replaced: a new key would
// make every password protected so far unreadable.
//
// A key is never in two places with two values. A key file found while the keyring is
// reachable and holds no key is moved there (the same bytes, so every form still opens) and
// the file removed once the keyring has given the bytes back. From then on the folder holds
// the marker "key-in-keyring" instead, and a run without the keyring (no session bus, say)
// fails protection rather than making a second key in a file.
//
// Blob layout, all of it hex-encoded by the caller:
//   header (8) | description length in bytes (4, little-endian) | description (UTF-16LE)
//   | nonce (24) | ciphertext with its 16-byte tag
// Everything before the nonce is bound in as associated data, so a changed header or
// description makes the blob fail to open just like a changed ciphertext byte.

#include "dataprotect.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filesystem.h"
#include "keyring.h"
#include "userfolders.h"

namespace {

const std::vector<std::uint8_t> Header = {'R', 'D', 'P', 'B', 'X', 'C', 0x01, 0x00};
constexpr std::size_t KeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t NonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(KeySize == KeyringKeySize, "the keyring holds the key as it is");
const char KeyName[] = "key";
const char MarkerName[] = "key-in-keyring";
const char MarkerText[] = "rdpbatch 的密码保护密钥保存在桌面的密钥环（Secret Service）中，不在此文件夹。\n";

bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The key's folder, the catalogue's folder of an installed program; empty when the user has
// no home to put it in.
std::string KeyFolder()
{
    std::string native;
    const std::u16string folder = UserDataFolder();
    if (folder.empty() || !PathToNative(folder, native))
        return std::string();
    native.pop_back();  // its trailing separator
    return native;
}

// CreateKey's temporary names: "key.new." and 16 lower-case hex digits.
bool IsTemporaryKeyName(const std::string& name)
{
    const std::string stem = std::string(KeyName) + ".new.";
    return name.size() == stem.size() + 16 && name.compare(0, stem.size(), stem) == 0 &&
           name.find_first_not_of("0123456789abcdef", stem.size()) == std::string::npos;
}

// A run killed while making the key leaves its temporary file: a key that never became the
// key, or (killed between the link and the unlink) a second name of the key itself, which
// would keep the key on disk after it has moved into the keyring.
void RemoveKeyLeftovers(int folder)
{
    RemoveStaleFiles(folder, IsTemporaryKeyName);
}

// The key's folder, opened, with the leftovers of killed runs gone; -1 when it cannot be.
int OpenKeyFolder(const std::string& path)
{
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
        RemoveKeyLeftovers(folder);
    return folder;
}

// Serialises this user's processes while they decide where the key lives and make or move
// it. The wait is bounded: the holder may be waiting for the keyring's prompt.
class FolderLock {
public:
    explicit FolderLock(int folder)
        : folder_(folder), held_(LockExclusively(folder, std::chrono::seconds(5)) == FlockOutcome::Locked)
    {
    }
    ~FolderLock()
    {
        if (held_)
            ::flock(folder_, LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return held_; }

private:
    int folder_;
    bool held_ = false;
};

// Anything at the marker's name counts, and so does a folder that cannot be looked into:
// wrongly taking the key for absent would make a second one.
bool MarkerPresent(int folder)
{
    struct stat ignored;
    return ::fstatat(folder, MarkerName, &ignored, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

void WriteMarker(int folder)
{
    const int fd = ::openat(folder, MarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;  // already there, or the next run tries again
    if (WriteAll(fd, MarkerText, sizeof MarkerText - 1))
        (void)::fsync(fd);
    ::close(fd);
    (void)::fsync(folder);
}

// Writes a fresh key under a temporary name and links it to the key's name. link() never
// replaces what is already there (a key made meanwhile, or anything planted at the name),
// so an existing key is never overwritten.
void CreateKey(int folder)
{
    FolderLock lock(folder);
    if (!lock.Held() || MarkerPresent(folder))
        return;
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
    bool written = WriteAll(fd, key, sizeof key);
    sodium_memzero(key, sizeof key);
    written = written && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written)
        (void)::linkat(folder, temporary.c_str(), folder, KeyName, 0);
    ::unlinkat(folder, temporary.c_str(), 0);
    (void)::fsync(folder);
}

// The key file in an open folder; false when it is missing (then `missing` is set) or is not
// a 32-byte regular file of this user.
bool ReadKeyFile(int folder, unsigned char* key, struct stat& identity, bool* missing = nullptr)
{
    const int fd = ::openat(folder, KeyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (missing)
        *missing = fd < 0 && errno == ENOENT;
    if (fd < 0)
        return false;
    const bool ok = ::fstat(fd, &identity) == 0 && S_ISREG(identity.st_mode) &&
                    identity.st_uid == ::geteuid() && identity.st_size == static_cast<off_t>(KeySize) &&
                    ReadAll(fd, key, KeySize);
    ::close(fd);
    if (!ok)
        sodium_memzero(key, KeySize);
    return ok;
}

// The key read from the folder's file; made there when it is missing and `create` is set.
// False as well once the key has moved to the keyring.
bool ReadKey(const std::string& folderPath, bool create, unsigned char* key, struct stat& identity)
{
    if (create)
        MakeFolders(folderPath);
    const int folder = OpenKeyFolder(folderPath);
    if (folder < 0)
        return false;
    bool ok = false;
    if (!MarkerPresent(folder)) {
        bool missing = false;
        ok = ReadKeyFile(folder, key, identity, &missing);
        if (!ok && create && missing) {
            CreateKey(folder);
            ok = ReadKeyFile(folder, key, identity);
        }
    }
    ::close(folder);
    return ok;
}

// Removes the key file, provided it is still the one that was read.
void RemoveKeyFile(int folder, const struct stat& identity)
{
    struct stat now;
    if (::fstatat(folder, KeyName, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == identity.st_dev &&
        now.st_ino == identity.st_ino && ::unlinkat(folder, KeyName, 0) == 0)
        (void)::fsync(folder);
}

// Where this run's key comes from, decided once for a key folder and session bus.
enum class KeySource { Undecided, File, Keyring, None };

struct CachedKey {
    std::string Folder;
    std::string Bus;
    KeySource Source = KeySource::Undecided;
    bool KeyringEmpty = false;  // the keyring said it holds no key, and none was made yet
    // For a key from the file: which file, so that a replaced one is noticed.
    dev_t Device = 0;
    ino_t Inode = 0;
    struct timespec Modified = {};
    bool Loaded = false;
    unsigned char Key[KeySize] = {};
};
CachedKey Cache;

void ForgetKey()
{
    sodium_memzero(Cache.Key, sizeof Cache.Key);
    Cache.Loaded = false;
}

bool SameFile(const struct stat& a, const CachedKey& b)
{
    return a.st_dev == b.Device && a.st_ino == b.Inode && a.st_mtim.tv_sec == b.Modified.tv_sec &&
           a.st_mtim.tv_nsec == b.Modified.tv_nsec;
}

// The key from the file, read once and reused while the file at its path stays the same
// one: the whole catalogue is opened at start-up, and reading the file for each password
// would dominate.
const unsigned char* FileKey(bool create)
{
    const std::string path = Cache.Folder + "/" + KeyName;
    struct stat now;
    if (Cache.Loaded && ::lstat(path.c_str(), &now) == 0 && SameFile(now, Cache))
        return Cache.Key;
    ForgetKey();
    struct stat identity;
    if (!ReadKey(Cache.Folder, create, Cache.Key, identity))
        return nullptr;
    Cache.Device = identity.st_dev;
    Cache.Inode = identity.st_ino;
    Cache.Modified = identity.st_mtim;
    Cache.Loaded = true;
    return Cache.Key;
}

// Where the key comes from after the keyring's answer. `marker`: the key has moved to the
// keyring before; `fromFile`: a key file was read.
KeySource SourceAfter(KeyringAnswer answer, bool marker, bool fromFile)
{
    switch (answer) {
    case KeyringAnswer::Found:
        return KeySource::Keyring;
    case KeyringAnswer::NoService:
    case KeyringAnswer::Refused:
        return KeySource::File;  // as without a keyring; a key file is made if need be
    case KeyringAnswer::Uncertain:
        // The file's own bytes may have reached the keyring, which changes nothing; a new
        // key may have too, so none is made in a file now.
        return fromFile ? KeySource::File : KeySource::None;
    case KeyringAnswer::Missing:
        return marker ? KeySource::None : KeySource::Undecided;
    case KeyringAnswer::Unavailable:
        break;
    }
    return KeySource::None;
}

// Marks in the key folder that the key now lives in the keyring, making the folder if need
// be. A leftover file of the same key goes. One holding another key is left alone, unused:
// it is the only way to the forms made under it.
void NoteKeyInKeyring(int& folder, const unsigned char* fileKey, const struct stat& identity)
{
    if (folder < 0) {
        MakeFolders(Cache.Folder);
        folder = OpenKeyFolder(Cache.Folder);
    }
    if (folder < 0)
        return;
    WriteMarker(folder);
    if (fileKey && sodium_memcmp(fileKey, Cache.Key, KeySize) == 0) {
        RemoveKeyLeftovers(folder);
        RemoveKeyFile(folder, identity);
    }
}

// Asks the keyring for the key, moving the file's key there or making a new one there when
// it holds none, and settles where this run's key comes from.
const unsigned char* KeyringKey(bool create)
{
    if (Cache.KeyringEmpty && !create)
        return nullptr;
    if (create)
        MakeFolders(Cache.Folder);
    int folder = OpenKeyFolder(Cache.Folder);  // none yet: no file either
    KeySource source = KeySource::None;
    {
        std::unique_ptr<FolderLock> lock;
        if (folder >= 0) {
            lock = std::make_unique<FolderLock>(folder);
            if (!lock->Held()) {
                ::close(folder);
                Cache.Source = KeySource::None;
                return nullptr;
            }
        }
        const bool marker = folder >= 0 && MarkerPresent(folder);
        unsigned char fileKey[KeySize] = {};
        unsigned char fresh[KeySize] = {};
        struct stat identity = {};
        const bool fromFile = folder >= 0 && ReadKeyFile(folder, fileKey, identity);
        // Once the key has moved, nothing is offered: a key missing from the keyring then is
        // one the user removed or a keyring other than the one that holds it.
        const unsigned char* offered = nullptr;
        if (!marker && fromFile) {
            offered = fileKey;
        } else if (!marker && create && folder >= 0) {
            randombytes_buf(fresh, sizeof fresh);
            offered = fresh;
        }
        const KeyringAnswer answer = ExchangeKeyWithKeyring(offered, Cache.Key);
        source = SourceAfter(answer, marker, fromFile);
        if (answer == KeyringAnswer::Found)
            NoteKeyInKeyring(folder, fromFile ? fileKey : nullptr, identity);
        if (answer == KeyringAnswer::Missing)
            Cache.KeyringEmpty = !marker;
        sodium_memzero(fileKey, sizeof fileKey);
        sodium_memzero(fresh, sizeof fresh);
    }
    if (folder >= 0)
        ::close(folder);
    Cache.Source = source;
    if (source == KeySource::Keyring) {
        Cache.Loaded = true;
        return Cache.Key;
    }
    ForgetKey();
    // After the folder's lock is released: making a key file takes it again.
    return source == KeySource::File ? FileKey(create) : nullptr;
}

const unsigned char* UserKey(bool create)
{
    if (!SodiumReady())
        return nullptr;
    const std::string folder = KeyFolder();
    if (folder.empty())
        return nullptr;
    const char* bus = SessionBusAddress();
    if (folder != Cache.Folder || Cache.Bus != bus) {
        ForgetKey();
        Cache.Folder = folder;
        Cache.Bus = bus;
        Cache.KeyringEmpty = false;
        Cache.Source = *bus ? KeySource::Undecided : KeySource::File;
    }
    switch (Cache.Source) {
    case KeySource::Keyring:
        return Cache.Key;
    case KeySource::File:
        return FileKey(create);
    case KeySource::Undecided:
        return KeyringKey(create);
    case KeySource::None:
        break;
    }
    return nullptr;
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

// A profile's blob is the Windows service's; this stand-in for it never opens one, and a blob
// of its own found in a profile is no password a user saved there.
bool UnprotectClientProfileData(const std::vector<std::uint8_t>&, std::vector<std::uint8_t>&)
{
    return false;
}

std::u16string ProtectionFailureReason()
{
    // The key is the one thing protection can lack here; where it should have come from says
    // what went wrong.
    const std::string folder = KeyFolder();
    if (!SodiumReady())
        return u"加密库 libsodium 无法初始化。";
    if (folder.empty())
        return u"找不到用户的主文件夹，无处存放密码保护密钥。";
    if (Cache.Source == KeySource::File) {
        return u"无法读取或创建密码保护密钥文件 " + PathFromNative(folder + "/" + KeyName) +
               u"（请检查该文件夹的权限和可用空间）。";
    }
    return u"桌面的密钥环没有给出密码保护密钥：密钥环已锁定且解锁被取消，或者它没有应答。";
}
