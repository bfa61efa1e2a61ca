// File helpers shared by every part of the stub. Every read and write is exact: a call that
// transfers fewer bytes than asked counts as failed.
#ifndef ZEV_FILE_IO_H
#define ZEV_FILE_IO_H

#include <windows.h>

// Paths in code page 932, as the stub's texts and the package's names are: on the NT family they
// are converted from 932 and reach the wide calls below, so that they name the same file whatever
// the system's ANSI code page; the 9x family's ANSI calls take them as they are.

// True when the search finds the path (a file or a folder).
BOOL FileExists(const char* path);
// GENERIC_READ, OPEN_EXISTING; INVALID_HANDLE_VALUE on failure.
HANDLE OpenForRead(const char* path, DWORD shareMode);
// GENERIC_WRITE, CREATE_ALWAYS; INVALID_HANDLE_VALUE on failure.
HANDLE CreateForWrite(const char* path, DWORD shareMode);

// The same for a path in UTF-16, which may hold any character: the wide calls on the NT family;
// on the 9x family, which has none, the ANSI calls with the path in the ANSI code page (a path
// that code page cannot write, or longer than MAX_PATH bytes in it, names no file there).
BOOL FileExistsW(const WCHAR* path);
// True when a file, not a folder, stands at the path.
BOOL IsExistingFileW(const WCHAR* path);
HANDLE OpenForReadW(const WCHAR* path, DWORD shareMode);
HANDLE CreateForWriteW(const WCHAR* path, DWORD shareMode);
// As CreateForWriteW, for a file of the updater's own that the user need not see.
HANDLE CreateHiddenForWriteW(const WCHAR* path, DWORD shareMode);
// Never replaces an existing file.
BOOL MovePathW(const WCHAR* from, const WCHAR* to);
BOOL DeletePathW(const WCHAR* path);
// INVALID_FILE_ATTRIBUTES when the path cannot be asked about.
DWORD PathAttributesW(const WCHAR* path);

// At the file's current position.
BOOL ReadExact(HANDLE file, void* buffer, DWORD size);
BOOL WriteExact(HANDLE file, const void* buffer, DWORD size);

// Closes a file handle when it leaves scope.
struct ScopedHandle {
    HANDLE handle;
    explicit ScopedHandle(HANDLE h) : handle(h) {}
    ~ScopedHandle() { Close(); }
    BOOL IsValid() const { return handle != INVALID_HANDLE_VALUE && handle != NULL; }
    void Close()
    {
        if (IsValid()) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
};

#endif
