#include "ui/password_dialog.h"

#include <string.h>

#include "app/app_state.h"
#include "support/md5.h"
#include "ui/dialog_common.h"
#include "ui/resource_ids.h"

ResultCode AskPassword(HWND owner, const BYTE* digest)
{
    INT_PTR answer =
        DialogBoxParamA(g_app.instance, MAKEINTRESOURCEA(IDD_PASSWORD), owner, PasswordDlgProc, (LPARAM)digest);
    // The dialog ends with 0 once the password is accepted; one that could not be created (-1)
    // accepted nothing, and the run ends as cancelled.
    return answer == 0 ? RESULT_OK : RESULT_CANCELLED;
}

static BOOL IsPasswordAccepted(HWND dialog)
{
    char password[ZEV_MAX_PATH];
    GetDlgItemTextA(dialog, IDC_PASSWORD, password, sizeof(password));
    BYTE digest[MD5_DIGEST_SIZE];
    Md5Buffer(password, strlen(password), digest);
    SecureZeroMemory(password, sizeof(password));
    const BYTE* expected = (const BYTE*)GetWindowLongPtrA(dialog, DWLP_USER);
    return memcmp(digest, expected, MD5_DIGEST_SIZE) == 0;
}

INT_PTR CALLBACK PasswordDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        CentreDialog(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND || HIWORD(wParam) != 0) return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        if (IsPasswordAccepted(dialog))
            EndDialog(dialog, 0);
        else
            ShowInfoBox(dialog, "パスワードが一致しません。\nパスワードを確認して再入力してください。");
        return TRUE;
    case IDCANCEL:
        EndDialog(dialog, 1);
        return TRUE;
    default:
        return FALSE;
    }
}
