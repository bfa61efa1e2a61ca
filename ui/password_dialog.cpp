#include "ui/password_dialog.h"

#include <string.h>

#include "app/app_state.h"
#include "support/code_page.h"
#include "support/md5.h"
#include "support/path_text.h"
#include "ui/dialog_common.h"
#include "ui/resource_ids.h"
#include "ui/window_text.h"

ResultCode AskPassword(HWND owner, const BYTE* digest)
{
    INT_PTR answer = OpenDialog(IDD_PASSWORD, owner, PasswordDlgProc, (LPARAM)digest);
    // The dialog ends with 0 once the password is accepted; one that could not be created (-1)
    // accepted nothing, and the run ends as cancelled.
    return answer == 0 ? RESULT_OK : RESULT_CANCELLED;
}

// The digest was made of the password's bytes in code page 932: what was typed is turned into
// them, whatever the system's code page. A character 932 cannot write makes no password that
// could match, so it is refused as wrong rather than changed into another one. As typed into an
// ANSI edit, only the first 259 bytes count.
static BOOL IsPasswordAccepted(HWND dialog)
{
    WCHAR typed[ZEV_MAX_PATH];
    GetItemTextWide(dialog, IDC_PASSWORD, typed, ZEV_MAX_PATH);
    char password[2 * ZEV_MAX_PATH];
    BOOL converted = WideToText(typed, password, sizeof(password));
    SecureZeroMemory(typed, sizeof(typed));
    char hashed[ZEV_MAX_PATH];
    FormatWithText(hashed, sizeof(hashed), "%s", password);
    SecureZeroMemory(password, sizeof(password));
    BYTE digest[MD5_DIGEST_SIZE];
    Md5Buffer(hashed, strlen(hashed), digest);
    SecureZeroMemory(hashed, sizeof(hashed));
    if (!converted) return FALSE;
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
