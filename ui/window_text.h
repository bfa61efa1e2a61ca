// Where the stub's texts (code page 932) meet the window system. On the NT family the dialogs are
// Unicode windows and every text is converted from 932 explicitly, so that it reads right whatever
// the system's ANSI code page; the 9x family, which has no Unicode windows, gets the ANSI calls.
#ifndef ZEV_WINDOW_TEXT_H
#define ZEV_WINDOW_TEXT_H

#include <windows.h>

// DialogBoxParam, a Unicode dialog on the NT family; OpenDialog takes the template from the stub.
INT_PTR OpenDialogOf(HINSTANCE instance, int templateId, HWND owner, DLGPROC procedure, LPARAM parameter);
INT_PTR OpenDialog(int templateId, HWND owner, DLGPROC procedure, LPARAM parameter);
// The text of a control of a dialog that OpenDialog opened, in UTF-16 (capacity in units,
// terminator included; cut short as the control cuts it).
void GetItemTextWide(HWND dialog, int item, WCHAR* text, int capacity);
void SetItemTextWide(HWND dialog, int item, const WCHAR* text);

// The stub's own texts (code page 932, at most WINDOW_TEXT_SIZE bytes with the terminator; a
// longer one is cut short at a character) on a window, a control, or in a message box.
#define WINDOW_TEXT_SIZE 1024
void SetWindowText932(HWND window, const char* text);
void SetItemText932(HWND dialog, int item, const char* text);
int MessageBox932(HWND owner, const char* text, const char* caption, UINT type);
// Replaces the selection of a rich edit view (ST_SELECTION; the whole text with ST_DEFAULT) with
// text in code page 932, of any length: the control is told the code page, whatever the system's.
void SetRichText932(HWND richEdit, DWORD flags, const char* text);

#endif
