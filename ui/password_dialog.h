#ifndef ZEV_PASSWORD_DIALOG_H
#define ZEV_PASSWORD_DIALOG_H

#include <windows.h>

#include "support/result_codes.h"

// RESULT_OK once the typed password's MD5 equals digest (16 bytes); RESULT_CANCELLED when the
// user cancelled or the dialog could not be shown.
ResultCode AskPassword(HWND owner, const BYTE* digest);
INT_PTR CALLBACK PasswordDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
