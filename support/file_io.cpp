#include "support/file_io.h"

#include "support/os_version.h"

BOOL FileExists(const char* path)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(search);
    return TRUE;
}

BOOL IsExistingFile(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

HANDLE OpenFile(const char* path, DWORD access, DWORD shareMode, DWORD disposition, DWORD attributes)
{
    SECURITY_ATTRIBUTES security;
    ZeroMemory(&security, sizeof(security));
    security.nLength = sizeof(security);
    security.bInheritHandle = FALSE;
    return CreateFileA(path, access, shareMode, IsNtFamily() ? &security : NULL, disposition,
                       attributes, NULL);
}

}  // namespace

HANDLE OpenForRead(const char* path, DWORD shareMode)
{
    return OpenFile(path, GENERIC_READ, shareMode, OPEN_EXISTING, FILE_ATTRIBUTE_ARCHIVE);
}

HANDLE CreateForWrite(const char* path, DWORD shareMode)
{
    return OpenFile(path, GENERIC_WRITE, shareMode, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE);
}

HANDLE CreateHiddenForWrite(const char* path, DWORD shareMode)
{
    return OpenFile(path, GENERIC_WRITE, shareMode, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
}

BOOL ReadExact(HANDLE file, void* buffer, DWORD size)
{
    DWORD done = 0;
    if (!ReadFile(file, buffer, size, &done, NULL)) return FALSE;
    return done == size;
}

BOOL WriteExact(HANDLE file, const void* buffer, DWORD size)
{
    DWORD done = 0;
    if (!WriteFile(file, buffer, size, &done, NULL)) return FALSE;
    return done == size;
}
