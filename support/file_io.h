// File helpers shared by every part of the stub. Every read and write is exact: a call that
// transfers fewer bytes than asked counts as failed.
#ifndef ZEV_FILE_IO_H
#define ZEV_FILE_IO_H

#include <windows.h>

// True when FindFirstFileA finds the path (a file or a folder).
BOOL FileExists(const char* path);
// True when a file, not a folder, stands at the path.
BOOL IsExistingFile(const char* path);
// GENERIC_READ, OPEN_EXISTING; INVALID_HANDLE_VALUE on failure.
HANDLE OpenForRead(const char* path, DWORD shareMode);
// GENERIC_WRITE, CREATE_ALWAYS; INVALID_HANDLE_VALUE on failure.
HANDLE CreateForWrite(const char* path, DWORD shareMode);
// As CreateForWrite, for a file of the updater's own that the user need not see.
HANDLE CreateHiddenForWrite(const char* path, DWORD shareMode);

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
