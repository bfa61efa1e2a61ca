#include "ui/window_text.h"

#include "app/app_state.h"
#include "support/code_page.h"
#include "support/os_version.h"

INT_PTR OpenDialog(int templateId, HWND owner, DLGPROC procedure, LPARAM parameter)
{
    if (IsNtFamily()) return DialogBoxParamW(g_app.instance, MAKEINTRESOURCEW(templateId), owner, procedure, parameter);
    return DialogBoxParamA(g_app.instance, MAKEINTRESOURCEA(templateId), owner, procedure, parameter);
}

void GetItemTextWide(HWND dialog, int item, WCHAR* text, int capacity)
{
    if (IsNtFamily()) {
        GetDlgItemTextW(dialog, item, text, capacity);
        return;
    }
    char ansi[ZEV_MAX_PATH * 2];
    GetDlgItemTextA(dialog, item, ansi, sizeof(ansi));
    // A text that does not fit counts as empty rather than cut inside a character.
    AnsiToWide(ansi, text, (size_t)capacity);
}

void SetItemTextWide(HWND dialog, int item, const WCHAR* text)
{
    if (IsNtFamily()) {
        SetDlgItemTextW(dialog, item, text);
        return;
    }
    char ansi[ZEV_MAX_PATH * 2];
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, sizeof(ansi), NULL, NULL) == 0) ansi[0] = '\0';
    SetDlgItemTextA(dialog, item, ansi);
}
