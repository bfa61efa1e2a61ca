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

namespace {

// NT is given a record without a descriptor and not inheritable; the 9x family none.
SECURITY_ATTRIBUTES* HandleSecurity(BOOL nt, SECURITY_ATTRIBUTES* security)
{
    if (!nt) return NULL;
    ZeroMemory(security, sizeof(*security));
    security->nLength = sizeof(*security);
    security->bInheritHandle = FALSE;
    return security;
}

HANDLE OpenFile(const char* path, DWORD access, DWORD shareMode, DWORD disposition)
{
    SECURITY_ATTRIBUTES security;
    return CreateFileA(path, access, shareMode, HandleSecurity(IsNtFamily(), &security), disposition,
                       FILE_ATTRIBUTE_ARCHIVE, NULL);
}

// The 9x family's name for a wide path; FALSE when its ANSI code page cannot write it whole.
BOOL ToAnsiPath(const WCHAR* path, char* ansi)
{
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(CP_ACP, 0, path, -1, ansi, MAX_PATH, NULL, &usedDefault) > 0 && !usedDefault)
        return TRUE;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

HANDLE OpenFileW(const WCHAR* path, DWORD access, DWORD shareMode, DWORD disposition)
{
    SECURITY_ATTRIBUTES security;
    if (IsNtFamily())
        return CreateFileW(path, access, shareMode, HandleSecurity(TRUE, &security), disposition,
                           FILE_ATTRIBUTE_ARCHIVE, NULL);
    char ansi[MAX_PATH];
    if (!ToAnsiPath(path, ansi)) return INVALID_HANDLE_VALUE;
    return CreateFileA(ansi, access, shareMode, NULL, disposition, FILE_ATTRIBUTE_ARCHIVE, NULL);
}

}  // namespace

BOOL FileExistsW(const WCHAR* path)
{
    HANDLE search;
    if (IsNtFamily()) {
        WIN32_FIND_DATAW found;
        search = FindFirstFileW(path, &found);
    } else {
        char ansi[MAX_PATH];
        if (!ToAnsiPath(path, ansi)) return FALSE;
        WIN32_FIND_DATAA found;
        search = FindFirstFileA(ansi, &found);
    }
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(search);
    return TRUE;
}

HANDLE OpenForReadW(const WCHAR* path, DWORD shareMode)
{
    return OpenFileW(path, GENERIC_READ, shareMode, OPEN_EXISTING);
}

HANDLE CreateForWriteW(const WCHAR* path, DWORD shareMode)
{
    return OpenFileW(path, GENERIC_WRITE, shareMode, CREATE_ALWAYS);
}

BOOL MovePathW(const WCHAR* from, const WCHAR* to)
{
    if (IsNtFamily()) return MoveFileW(from, to);
    char ansiFrom[MAX_PATH];
    char ansiTo[MAX_PATH];
    return ToAnsiPath(from, ansiFrom) && ToAnsiPath(to, ansiTo) && MoveFileA(ansiFrom, ansiTo);
}

BOOL DeletePathW(const WCHAR* path)
{
    if (IsNtFamily()) return DeleteFileW(path);
    char ansi[MAX_PATH];
    return ToAnsiPath(path, ansi) && DeleteFileA(ansi);
}

DWORD PathAttributesW(const WCHAR* path)
{
    if (IsNtFamily()) return GetFileAttributesW(path);
    char ansi[MAX_PATH];
    return ToAnsiPath(path, ansi) ? GetFileAttributesA(ansi) : INVALID_FILE_ATTRIBUTES;
}

HANDLE OpenForRead(const char* path, DWORD shareMode)
{
    return OpenFile(path, GENERIC_READ, shareMode, OPEN_EXISTING);
}

HANDLE CreateForWrite(const char* path, DWORD shareMode)
{
    return OpenFile(path, GENERIC_WRITE, shareMode, CREATE_ALWAYS);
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
