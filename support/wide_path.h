// Bounded path helpers for UTF-16 paths, which may hold any character. Capacities count UTF-16
// units with the terminator: a full path has MAX_PATH (260) of them, the limit of the file calls.
#ifndef ZEV_WIDE_PATH_H
#define ZEV_WIDE_PATH_H

#include <windows.h>

// Copy or append; when the result would not fit, nothing is written and FALSE is returned.
BOOL CopyWide(WCHAR* destination, size_t capacity, const WCHAR* source);
BOOL AppendWide(WCHAR* destination, size_t capacity, const WCHAR* source);
BOOL EndsWithBackslashW(const WCHAR* path);
// Appends a backslash unless the last character is one; FALSE when it would not fit.
BOOL AppendBackslashIfMissingW(WCHAR* path, size_t capacity);
// folder, a backslash unless folder is empty or already ends with one, then name (code page 932,
// as the package stores it). FALSE, and an empty destination, when the whole does not fit or the
// name does not convert.
BOOL JoinFolderAndName(WCHAR* destination, size_t capacity, const WCHAR* folder, const char* name);

#endif
