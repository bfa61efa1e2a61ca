/*
 * UTF-16 counterparts of the path_text copy, append and join helpers; each unit here stands alone,
 * so no lead-byte scan is needed.
 */
#include "support/wide_path.h"

#include "support/code_page.h"
#include "support/path_text.h"

BOOL CopyWide(WCHAR* destination, size_t capacity, const WCHAR* source)
{
    size_t length = (size_t)lstrlenW(source);
    // Same rule as CopyText: capacity must hold the length plus the terminator.
    if (capacity == 0 || length >= capacity) return FALSE;
    CopyMemory(destination, source, (length + 1) * sizeof(WCHAR));
    return TRUE;
}

BOOL AppendWide(WCHAR* destination, size_t capacity, const WCHAR* source)
{
    size_t used = (size_t)lstrlenW(destination);
    if (used >= capacity) return FALSE;
    return CopyWide(destination + used, capacity - used, source);
}

BOOL EndsWithBackslashW(const WCHAR* path)
{
    int length = lstrlenW(path);
    // One unit is enough to check: UTF-16 has no second bytes that could equal a backslash.
    return length > 0 && path[length - 1] == L'\\';
}

BOOL AppendBackslashIfMissingW(WCHAR* path, size_t capacity)
{
    if (EndsWithBackslashW(path)) return TRUE;
    return AppendWide(path, capacity, L"\\");
}

BOOL JoinFolderAndName(WCHAR* destination, size_t capacity, const WCHAR* folder, const char* name)
{
    if (capacity == 0) return FALSE;
    WCHAR wideName[MAX_PATH];
    // The name is converted first, into at most MAX_PATH units; a failed conversion stops the join
    // before anything is copied.
    BOOL joined = TextToWide(name, wideName, MAX_PATH) && CopyWide(destination, capacity, folder) &&
                  (folder[0] == L'\0' || AppendBackslashIfMissingW(destination, capacity)) &&
                  AppendWide(destination, capacity, wideName);
    // Any failed step leaves an empty destination instead of a partial path.
    if (!joined) destination[0] = L'\0';
    return joined;
}
