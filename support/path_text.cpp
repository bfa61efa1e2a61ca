/*
 * Bounded text operations for code page 932 paths and log lines, in which every scan steps over a
 * lead byte and its second byte together, so that second byte is never taken for a separator.
 * Copies and appends leave the destination untouched when the result would not fit, JoinPath
 * empties it, and the formatting helpers cut text short instead. Names are compared and hashed
 * with the same byte folding, so the hash suits a table keyed by IsSameEntryName.
 */
#include "support/path_text.h"

#include <string.h>

bool CopyText(char* destination, size_t capacity, const char* source)
{
    size_t length = strlen(source);
    // length >= capacity leaves no room for the terminator: capacity 4 takes "abc" but not "abcd".
    if (capacity == 0 || length >= capacity) return false;
    memcpy(destination, source, length + 1);
    return true;
}

bool AppendText(char* destination, size_t capacity, const char* source)
{
    size_t used = strlen(destination);
    // A destination with no terminator inside capacity cannot be appended to.
    if (used >= capacity) return false;
    return CopyText(destination + used, capacity - used, source);
}

bool EndsWithBackslash(const char* text)
{
    // A 0x5C that is the second byte of a double-byte character (as in ソ or 表) is no separator:
    // taking it for one would put every file of "C:\\ソ" into "C:\\" under a wrong name.
    bool last = false;
    for (const char* p = text; *p != '\0'; ++p) {
        // A lead byte that is the last byte has no partner, so it is read as a single byte.
        if (IsLeadByte932((uint8_t)*p) && p[1] != '\0') {
            ++p;
            last = false;
            continue;
        }
        last = *p == '\\';
    }
    return last;
}

bool AppendBackslashIfMissing(char* text, size_t capacity)
{
    if (EndsWithBackslash(text)) return true;
    return AppendText(text, capacity, "\\");
}

bool JoinPath(char* destination, size_t capacity, const char* folder, const char* name)
{
    if (capacity == 0) return false;
    // For example, folder "C:\\a" and name "b.txt" give "C:\\a\\b.txt"; an empty folder gives the
    // name alone, with no leading backslash.
    bool joined = CopyText(destination, capacity, folder) &&
                  (folder[0] == '\0' || AppendBackslashIfMissing(destination, capacity)) &&
                  AppendText(destination, capacity, name);
    if (!joined) destination[0] = '\0';
    return joined;
}

const char* FindFileName(const char* path)
{
    const char* name = path;
    const char* p = path;
    // A drive prefix such as "C:x.txt" yields "x.txt" even with no separator.
    if (p[0] != '\0' && p[1] == ':') {
        p += 2;
        name = p;
    }
    while (*p != '\0') {
        if (IsLeadByte932((uint8_t)*p)) {
            if (p[1] == '\0') break;
            p += 2;
            continue;
        }
        if (*p == '\\' || *p == '/') name = p + 1;
        ++p;
    }
    return name;
}

static bool IsParentComponent(const char* start, const char* end)
{
    // Only dots and spaces may appear: "..", ". ." and "..." count, while "." and an empty
    // component do not.
    int dots = 0;
    for (const char* p = start; p < end; ++p) {
        if (*p == '.')
            ++dots;
        else if (*p != ' ')
            return false;
    }
    return dots >= 2;
}

bool IsNameInsideFolder(const char* name)
{
    const char* component = name;
    const char* p = name;
    for (;;) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            // Each component is checked when its separator or the terminator is reached, so
            // "a\\..\\b" fails at the second component and "a\\\\b" passes.
            if (IsParentComponent(component, p)) return false;
            if (*p == '\0') return true;
            component = ++p;
            continue;
        }
        // The second byte of a double-byte character is skipped so it cannot be taken for a
        // separator or a dot.
        p += IsLeadByte932((uint8_t)*p) && p[1] != '\0' ? 2 : 1;
    }
}

char* SanitizeFileName(char* text, char replacement)
{
    for (char* p = text; *p != '\0'; ++p) {
        if (IsLeadByte932((uint8_t)*p)) {
            // A lead byte at the very end has no second byte: stop at the terminator.
            if (p[1] == '\0') break;
            ++p;
            continue;
        }
        // The backslash is not in the set, so folder separators survive; the loop never hands
        // strchr a zero byte, which it would find at the end of the set.
        if (strchr("/:,;*?\"<>|", *p) != NULL) *p = replacement;
    }
    return text;
}

// How many bytes of text fit in room without splitting a double-byte character.
static size_t FittingLength(const char* text, size_t room)
{
    size_t length = 0;
    while (text[length] != '\0') {
        // A lead byte without a second byte counts as one byte.
        size_t step = (IsLeadByte932((uint8_t)text[length]) && text[length + 1] != '\0') ? 2 : 1;
        // Stops before a character that would cross room, so a double-byte character is dropped
        // whole.
        if (length + step > room) break;
        length += step;
    }
    return length;
}

static size_t AppendPiece(char* text, size_t used, size_t capacity, const char* piece, size_t length)
{
    // Needs used < capacity; room leaves one byte for the terminator written below.
    size_t room = capacity - 1 - used;
    // Only a piece that is too long is shortened, and never inside a double-byte character.
    if (length > room) length = FittingLength(piece, room);
    memcpy(text + used, piece, length);
    text[used + length] = '\0';
    return used + length;
}

const char* SkipPrefixNoCase(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != *prefix) return NULL;
    }
    return text;
}

namespace {

// Folds A-Z to lower case and slash to backslash; every other byte, each byte of a double-byte
// character included, passes unchanged.
char FoldNameByte(char c)
{
    if (c >= 'A' && c <= 'Z') return (char)(c + ('a' - 'A'));
    return c == '/' ? '\\' : c;
}

}  // namespace

bool IsSameEntryName(const char* first, const char* second)
{
    for (;;) {
        if (IsLeadByte932((uint8_t)*first)) {
            // A lead byte in first that ends the text, or any differing byte, fails the match.
            if (first[0] != second[0] || first[1] == '\0' || first[1] != second[1]) return false;
            first += 2;
            second += 2;
            continue;
        }
        if (FoldNameByte(*first) != FoldNameByte(*second)) return false;
        // Both bytes are equal here, so reaching the terminator in first means both names ended
        // together.
        if (*first == '\0') return true;
        ++first;
        ++second;
    }
}

uint32_t EntryNameHash(const char* name)
{
    // Folding the second byte of a double-byte character too only lets more names share a hash.
    uint32_t hash = 0;
    // Multiplies by 31 and adds each folded byte, so names differing only in case or separator
    // kind hash alike.
    for (; *name != '\0'; ++name) hash = hash * 31 + (uint8_t)FoldNameByte(*name);
    return hash;
}

void FormatWithText(char* text, size_t capacity, const char* format, const char* argument)
{
    if (capacity == 0) return;
    text[0] = '\0';
    if (argument == NULL) argument = "";
    // Only the first %s is replaced; a later one stays in the suffix as literal text.
    const char* mark = strstr(format, "%s");
    size_t prefixLength = mark != NULL ? (size_t)(mark - format) : strlen(format);
    const char* suffix = mark != NULL ? mark + 2 : "";
    size_t suffixLength = strlen(suffix);
    // Without a %s this copies the format alone, cut to fit.
    size_t used = AppendPiece(text, 0, capacity, format, prefixLength);
    if (mark == NULL) return;
    // The suffix (the line end) is kept whole; the argument gets what room is left.
    size_t room = capacity - 1 - used;
    // Example: format "a[%s]\r\n", capacity 10, argument "abcdef": the prefix uses 2, room is 7
    // and the suffix takes 3, so "abcd" goes in and "a[abcd]\r\n" fills all 10 bytes.
    size_t argumentRoom = room > suffixLength ? room - suffixLength : 0;
    used = AppendPiece(text, used, capacity, argument, FittingLength(argument, argumentRoom));
    AppendPiece(text, used, capacity, suffix, suffixLength);
}
