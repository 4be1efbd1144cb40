#pragma once
// Where the program keeps its files. The unpacked folder on a USB stick or a share is the
// whole installation (portable): the catalogue and the profiles lie beside the program. A
// program installed where its user cannot write (/usr/bin, C:\Program Files) keeps them in
// the user's own folders instead. Folders are given with their trailing separator.
#include <string>

// True when a file can be created in `folder` now. Tried, not read from permission bits,
// which ACLs, read-only mounts, immutable folders and the administrator's rights all
// defeat: a uniquely named file is created and removed again. Its name is one the sweep of
// a killed save's leftovers removes (Linux), or the file goes when its handle closes, also
// when the process is killed (Windows), so the probe never leaves anything behind.
bool FolderIsWritable(const std::u16string& folder);
// What that try says of the folder.
enum class FolderAccess {
    Writable,
    // The system does not allow it: permissions, a read-only mount or medium (EACCES, EPERM,
    // EROFS; ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT), or no such folder.
    NotAllowed,
    // Any other failure (no inodes or directory entries left, a quota, an I/O error, an
    // expired share ticket), which says nothing about the right to write: `reason` names the
    // catalogue's file in the folder and gives the system's reason, as a failed save does.
    Failed,
};
FolderAccess ProbeFolder(const std::u16string& folder, std::string& reason);

// The user's own folder for the catalogue: $XDG_DATA_HOME/rdpbatch/ (by default
// ~/.local/share/rdpbatch/) on Linux, %APPDATA%\rdpbatch\ (the roaming application data, which
// the data-protection keys roam with) on Windows; empty when the system names none.
std::u16string UserDataFolder();

// The user's folder for connection profiles: $XDG_RUNTIME_DIR/rdpbatch/ on Linux (a memory
// file system, so a profile never reaches a disk), %LOCALAPPDATA%\rdpbatch\ (never roamed) on
// Windows; empty when the system names none.
std::u16string UserProfileFolder();

// Makes `folder` and its missing parents, the last one readable by its owner only on Linux;
// true when it is a folder afterwards. A folder that is there stays as it is.
bool MakeUserFolder(const std::u16string& folder);
