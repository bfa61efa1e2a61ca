// The stub's own texts and the package's names are code page 932; the window system and the file
// calls of the NT family take UTF-16. Every crossing between the two goes through here, with 932
// named explicitly: the system's ANSI code page may be any other.
#ifndef ZEV_CODE_PAGE_H
#define ZEV_CODE_PAGE_H

#include <windows.h>

#define TEXT_CODE_PAGE 932

// The code page the 932 texts are converted with: 932 wherever the system has its tables, else
// the ANSI code page, which reads them as the ANSI calls always did.
UINT TextCodePage(void);

// text (932, zero-terminated) into wide, capacity in UTF-16 units with the terminator. FALSE, and
// wide empty, when it does not fit or does not convert.
BOOL TextToWide(const char* text, WCHAR* wide, size_t capacity);
// What a 9x system's ANSI calls returned, into wide; FALSE, and wide empty, as TextToWide.
BOOL AnsiToWide(const char* text, WCHAR* wide, size_t capacity);
// wide into text (932), capacity in bytes with the terminator. FALSE, and text empty, when it does
// not fit or when some character has no form in 932: nothing is ever silently replaced.
BOOL WideToText(const WCHAR* wide, char* text, size_t capacity);
// wide as 932 can show it: each character 932 cannot write becomes '?'; cut short, never inside a
// double-byte character, to fit capacity bytes. For texts only, never for a name to open.
void WideToShownText(const WCHAR* wide, char* text, size_t capacity);

#endif
