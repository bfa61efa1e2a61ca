#include "support/code_page.h"

#include "support/path_text.h"

// Units converted at a time where a text is shown: any length, on the stack.
#define SHOWN_PIECE_UNITS 128

UINT TextCodePage(void)
{
    return IsValidCodePage(TEXT_CODE_PAGE) ? TEXT_CODE_PAGE : CP_ACP;
}

static BOOL ConvertToWide(UINT codePage, const char* text, WCHAR* wide, size_t capacity)
{
    if (capacity == 0) return FALSE;
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, -1, wide, (int)capacity) > 0) return TRUE;
    wide[0] = L'\0';
    return FALSE;
}

BOOL TextToWide(const char* text, WCHAR* wide, size_t capacity)
{
    return ConvertToWide(TextCodePage(), text, wide, capacity);
}

BOOL AnsiToWide(const char* text, WCHAR* wide, size_t capacity)
{
    return ConvertToWide(CP_ACP, text, wide, capacity);
}

// Into text with '?' for what 932 cannot write; usedDefault says whether that happened. 0 when
// it does not fit.
static int ConvertToText(const WCHAR* wide, char* text, size_t capacity, BOOL* usedDefault)
{
    UINT codePage = TextCodePage();
    // The best-fit mappings would turn a character into a look-alike (an accented letter into a
    // plain one): a name that then opens another file, a password that is not the one typed.
    DWORD flags = codePage == CP_ACP ? 0 : WC_NO_BEST_FIT_CHARS;
    *usedDefault = FALSE;
    return WideCharToMultiByte(codePage, flags, wide, -1, text, (int)capacity, "?", usedDefault);
}

BOOL WideToText(const WCHAR* wide, char* text, size_t capacity)
{
    if (capacity == 0) return FALSE;
    BOOL usedDefault;
    if (ConvertToText(wide, text, capacity, &usedDefault) > 0 && !usedDefault) return TRUE;
    text[0] = '\0';
    return FALSE;
}

void WideToShownText(const WCHAR* wide, char* text, size_t capacity)
{
    if (capacity == 0) return;
    // Two bytes for each unit hold any piece 932 can write; what does not fit is cut below.
    char shown[2 * SHOWN_PIECE_UNITS + 1];
    WCHAR piece[SHOWN_PIECE_UNITS + 1];
    text[0] = '\0';
    size_t used = 0;
    for (const WCHAR* p = wide; *p != L'\0';) {
        size_t count = 0;
        while (p[count] != L'\0' && count < SHOWN_PIECE_UNITS) ++count;
        // A surrogate pair stays whole, so that it becomes one '?'.
        if (count == SHOWN_PIECE_UNITS && p[count] != L'\0' && IS_HIGH_SURROGATE(p[count - 1])) --count;
        CopyMemory(piece, p, count * sizeof(WCHAR));
        piece[count] = L'\0';
        p += count;
        BOOL usedDefault;
        if (ConvertToText(piece, shown, sizeof(shown), &usedDefault) == 0) return;
        FormatWithText(text + used, capacity - used, "%s", shown);
        used += lstrlenA(text + used);
        if (used + 1 >= capacity) return;
    }
}
