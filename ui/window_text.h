// Where the stub's texts (code page 932) meet the window system. On the NT family the dialogs are
// Unicode windows and every text is converted from 932 explicitly, so that it reads right whatever
// the system's ANSI code page; the 9x family, which has no Unicode windows, gets the ANSI calls.
#ifndef ZEV_WINDOW_TEXT_H
#define ZEV_WINDOW_TEXT_H

#include <windows.h>

// DialogBoxParam, a Unicode dialog on the NT family.
INT_PTR OpenDialog(int templateId, HWND owner, DLGPROC procedure, LPARAM parameter);
// The text of a control of a dialog that OpenDialog opened, in UTF-16 (capacity in units,
// terminator included; cut short as the control cuts it).
void GetItemTextWide(HWND dialog, int item, WCHAR* text, int capacity);
void SetItemTextWide(HWND dialog, int item, const WCHAR* text);

#endif
