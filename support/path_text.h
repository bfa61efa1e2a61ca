// Bounded, double-byte-aware text helpers for code page 932 paths and log lines. Portable.
#ifndef ZEV_PATH_TEXT_H
#define ZEV_PATH_TEXT_H

#include <stddef.h>
#include <stdint.h>

// Code page 932 lead bytes: the first byte of a double-byte character.
inline bool IsLeadByte932(uint8_t value)
{
    return (value >= 0x81 && value <= 0x9F) || (value >= 0xE0 && value <= 0xFC);
}

// Copy or append with the destination's full capacity (terminator included). When the result
// would not fit, nothing is written and false is returned.
bool CopyText(char* destination, size_t capacity, const char* source);
bool AppendText(char* destination, size_t capacity, const char* source);

// True when the last character is a backslash; the trailing byte of a double-byte character
// never counts.
bool EndsWithBackslash(const char* text);
// Appends a backslash unless the last character is one; false when it would not fit.
bool AppendBackslashIfMissing(char* text, size_t capacity);

// folder, a backslash unless folder is empty or already ends with one, then name. False, and an
// empty destination, when the whole does not fit.
bool JoinPath(char* destination, size_t capacity, const char* folder, const char* name);

// The last component of a path: after the last backslash or slash, or after a leading drive
// letter and colon when there is neither. The second byte of a double-byte character is never
// taken for a separator.
const char* FindFileName(const char* path);

// False when a relative name could lead out of the folder it is joined to: one of its components,
// between backslashes or slashes, is made of dots and spaces only and holds two dots or more
// (Windows reads ".." as the parent, and trims trailing dots and spaces).
bool IsNameInsideFolder(const char* name);

// Replaces / : , ; * ? " < > | in place, stepping over double-byte characters: what a backup name
// must not hold.
char* SanitizeFileName(char* text, char replacement);

// What follows prefix when text begins with it, with the letters A-Z of text taken in either
// case; null otherwise. prefix is ASCII lower case, so no byte of a double-byte character of text
// can match one of its bytes.
const char* SkipPrefixNoCase(const char* text, const char* prefix);

// True when Windows takes the two relative names for one file, as far as code page 932 text
// shows it: letters A-Z in either case, backslash and slash alike; double-byte characters compare
// whole, byte for byte.
bool IsSameEntryName(const char* first, const char* second);
// Alike for every two names IsSameEntryName takes for one.
uint32_t EntryNameHash(const char* name);

// format with its one %s replaced by argument (a null argument counts as empty). The argument
// is cut short, never inside a double-byte character, so that the result fits capacity.
void FormatWithText(char* text, size_t capacity, const char* format, const char* argument);

#endif
