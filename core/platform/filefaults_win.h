#pragma once
// A test's way to make the Windows file layer's system calls fail the way real Windows can
// make them fail and Wine cannot be made to: a replace that stops half way, a file that an
// antivirus scanner or an indexer holds open for a moment. Compiled into the program but
// inert: nothing fails unless a test sets a fault.

#include <windows.h>

// ReplaceFileW, MoveFileExW, DeleteFileW, CreateFileW of a file read whole
enum class FileCall { Replace, Move, Delete, Open };

// The next `count` calls of `call` fail with `error` instead of reaching the system. A failed
// replace leaves the files as ReplaceFileW documents for that error (after
// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 the replaced file has the backup name); the others change
// nothing.
void SetFileFault(FileCall call, DWORD error, int count);
// How many of the failures set for `call` are still to come.
int FileFaultsLeft(FileCall call);
void ClearFileFaults();
