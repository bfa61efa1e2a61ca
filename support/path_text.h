// Bounded, double-byte-aware text helpers for code page 932 paths.
#ifndef ZEV_PATH_TEXT_H
#define ZEV_PATH_TEXT_H

#include <windows.h>

BOOL IsLeadByte932(BYTE value);

// Copy or append with the destination's full capacity (terminator included). When the result
// would not fit, nothing is written and FALSE is returned.
BOOL CopyText(char* destination, size_t capacity, const char* source);
BOOL AppendText(char* destination, size_t capacity, const char* source);

// True when the last character is a backslash; the trailing byte of a double-byte character
// never counts.
BOOL EndsWithBackslash(const char* text);
// Appends a backslash unless the last byte is one; FALSE when it would not fit.
BOOL AppendBackslashIfMissing(char* text, size_t capacity);

// The last component of a path: after the last backslash or slash, or after a leading drive
// letter and colon when there is neither. The second byte of a double-byte character is never
// taken for a separator.
const char* FindFileName(const char* path);

// FALSE when a relative name could lead out of the folder it is joined to: one of its components,
// between backslashes or slashes, is made of dots and spaces only and holds two dots or more
// (Windows reads ".." as the parent, and trims trailing dots and spaces).
BOOL IsNameInsideFolder(const char* name);

#endif
