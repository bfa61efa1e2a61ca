#ifndef ZEV_DOCUMENT_DIALOG_H
#define ZEV_DOCUMENT_DIALOG_H

#include <windows.h>

// Shows a zero-terminated code page 932 text until the user closes it; returns 1.
INT_PTR ShowDocument(HWND owner, const char* text);
INT_PTR CALLBACK DocumentDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
