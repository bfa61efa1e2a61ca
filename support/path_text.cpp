#include "support/path_text.h"

#include <string.h>

BOOL IsLeadByte932(BYTE value)
{
    return IsDBCSLeadByteEx(932, value);
}

BOOL CopyText(char* destination, size_t capacity, const char* source)
{
    size_t length = strlen(source);
    if (capacity == 0 || length >= capacity) return FALSE;
    memcpy(destination, source, length + 1);
    return TRUE;
}

BOOL AppendText(char* destination, size_t capacity, const char* source)
{
    size_t used = strlen(destination);
    if (used >= capacity) return FALSE;
    return CopyText(destination + used, capacity - used, source);
}

BOOL EndsWithBackslash(const char* text)
{
    // A 0x5C that is the second byte of a double-byte character (as in ソ or 表) is no separator:
    // taking it for one would put every file of "C:\\ソ" into "C:\\" under a wrong name.
    BOOL last = FALSE;
    for (const char* p = text; *p != '\0'; ++p) {
        if (IsLeadByte932((BYTE)*p) && p[1] != '\0') {
            ++p;
            last = FALSE;
            continue;
        }
        last = *p == '\\';
    }
    return last;
}

BOOL AppendBackslashIfMissing(char* text, size_t capacity)
{
    if (EndsWithBackslash(text)) return TRUE;
    return AppendText(text, capacity, "\\");
}

const char* FindFileName(const char* path)
{
    const char* name = path;
    const char* p = path;
    if (p[0] != '\0' && p[1] == ':') {
        p += 2;
        name = p;
    }
    while (*p != '\0') {
        if (IsLeadByte932((BYTE)*p)) {
            if (p[1] == '\0') break;
            p += 2;
            continue;
        }
        if (*p == '\\' || *p == '/') name = p + 1;
        ++p;
    }
    return name;
}

static BOOL IsParentComponent(const char* start, const char* end)
{
    int dots = 0;
    for (const char* p = start; p < end; ++p) {
        if (*p == '.')
            ++dots;
        else if (*p != ' ')
            return FALSE;
    }
    return dots >= 2;
}

BOOL IsNameInsideFolder(const char* name)
{
    const char* component = name;
    const char* p = name;
    for (;;) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            if (IsParentComponent(component, p)) return FALSE;
            if (*p == '\0') return TRUE;
            component = ++p;
            continue;
        }
        p += IsLeadByte932((BYTE)*p) && p[1] != '\0' ? 2 : 1;
    }
}
