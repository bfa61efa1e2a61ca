#ifndef ZEV_PASSWORD_DIALOG_H
#define ZEV_PASSWORD_DIALOG_H

#include <windows.h>

// 0 when the typed password's MD5 equals g_app.passwordDigest, 1 when cancelled.
INT_PTR AskPassword(HWND owner);
INT_PTR CALLBACK PasswordDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
