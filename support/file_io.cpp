/*
 * Opens, creates, moves, deletes and probes files through Windows calls, choosing per call between
 * the wide API on the NT family and the ANSI API on the 9x family. Wide paths are converted to the
 * ANSI code page for 9x, and a path that cannot be written whole there fails as file-not-found.
 * Paths given as 932 text are converted to UTF-16 on NT; on 9x, OpenFile and FileExists pass them
 * unchanged to the ANSI calls. ReadExact and WriteExact count a short transfer as failure.
 */
#include "support/file_io.h"

#include "support/code_page.h"
#include "support/os_version.h"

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

HANDLE OpenFile(const char* path, DWORD access, DWORD shareMode, DWORD disposition, DWORD attributes)
{
    SECURITY_ATTRIBUTES security;
    return CreateFileA(path, access, shareMode, HandleSecurity(IsNtFamily(), &security), disposition,
                       attributes, NULL);
}

// The 9x family's name for a wide path; FALSE when its ANSI code page cannot write it whole.
BOOL ToAnsiPath(const WCHAR* path, char* ansi)
{
    // usedDefault catches characters the ANSI code page had to replace; the replaced path could
    // name another file.
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(CP_ACP, 0, path, -1, ansi, MAX_PATH, NULL, &usedDefault) > 0 && !usedDefault)
        return TRUE;
    // Setting ERROR_FILE_NOT_FOUND lets callers reading GetLastError treat an unwritable path as a
    // missing file.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

HANDLE OpenFileW(const WCHAR* path, DWORD access, DWORD shareMode, DWORD disposition, DWORD attributes)
{
    SECURITY_ATTRIBUTES security;
    if (IsNtFamily())
        return CreateFileW(path, access, shareMode, HandleSecurity(TRUE, &security), disposition, attributes, NULL);
    char ansi[MAX_PATH];
    if (!ToAnsiPath(path, ansi)) return INVALID_HANDLE_VALUE;
    return CreateFileA(ansi, access, shareMode, NULL, disposition, attributes, NULL);
}

BOOL IsFileAttributes(DWORD attributes)
{
    // INVALID_FILE_ATTRIBUTES means the path is missing or could not be queried; a directory does
    // not count as a file.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

// Any match FindFirstFile reports counts, directories included, unlike IsExistingFileW.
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

BOOL IsExistingFileW(const WCHAR* path)
{
    return IsFileAttributes(PathAttributesW(path));
}

HANDLE OpenForReadW(const WCHAR* path, DWORD shareMode)
{
    return OpenFileW(path, GENERIC_READ, shareMode, OPEN_EXISTING, FILE_ATTRIBUTE_ARCHIVE);
}

HANDLE CreateForWriteW(const WCHAR* path, DWORD shareMode)
{
    return OpenFileW(path, GENERIC_WRITE, shareMode, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE);
}

HANDLE CreateHiddenForWriteW(const WCHAR* path, DWORD shareMode)
{
    return OpenFileW(path, GENERIC_WRITE, shareMode, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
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

// The wide form of a path in 932; a path that does not convert names no file.
struct WidePath {
    WCHAR text[MAX_PATH];
    BOOL valid;
    // valid comes from the conversion before the body runs, so the constructor can set the last
    // error when the conversion fails.
    explicit WidePath(const char* path) : valid(TextToWide(path, text, MAX_PATH))
    {
        if (!valid) SetLastError(ERROR_FILE_NOT_FOUND);
    }
};

BOOL FileExists(const char* path)
{
    if (IsNtFamily()) {
        WidePath wide(path);
        return wide.valid && FileExistsW(wide.text);
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(search);
    return TRUE;
}

// On 9x the 932 text goes to CreateFileA unchanged; on NT it is converted first, and a failed
// conversion leaves ERROR_FILE_NOT_FOUND set by WidePath.
static HANDLE OpenTextPath(const char* path, DWORD access, DWORD shareMode, DWORD disposition, DWORD attributes)
{
    if (!IsNtFamily()) return OpenFile(path, access, shareMode, disposition, attributes);
    WidePath wide(path);
    return wide.valid ? OpenFileW(wide.text, access, shareMode, disposition, attributes) : INVALID_HANDLE_VALUE;
}

HANDLE OpenForRead(const char* path, DWORD shareMode)
{
    return OpenTextPath(path, GENERIC_READ, shareMode, OPEN_EXISTING, FILE_ATTRIBUTE_ARCHIVE);
}

HANDLE CreateForWrite(const char* path, DWORD shareMode)
{
    return OpenTextPath(path, GENERIC_WRITE, shareMode, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE);
}

// A ReadFile that succeeds with fewer bytes, as at the end of a file, still returns FALSE here.
BOOL ReadExact(HANDLE file, void* buffer, DWORD size)
{
    DWORD done = 0;
    if (!ReadFile(file, buffer, size, &done, NULL)) return FALSE;
    return done == size;
}

// A partial write counts as failure, as a short read does.
BOOL WriteExact(HANDLE file, const void* buffer, DWORD size)
{
    DWORD done = 0;
    if (!WriteFile(file, buffer, size, &done, NULL)) return FALSE;
    return done == size;
}
