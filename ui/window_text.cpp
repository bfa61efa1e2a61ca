/*
 * Routes the stub's code page 932 texts to windows, using Unicode calls on the NT family and ANSI
 * calls on 9x. On NT, window and box texts are limited to WINDOW_TEXT_SIZE bytes and widened,
 * while rich edit views take the bytes whole with their code page named.
 */
#include "ui/window_text.h"

#include <richedit.h>

#include "app/app_state.h"
#include "support/code_page.h"
#include "support/os_version.h"
#include "support/path_text.h"

INT_PTR OpenDialogOf(HINSTANCE instance, int templateId, HWND owner, DLGPROC procedure, LPARAM parameter)
{
    // On the NT family the dialog is made a Unicode window; on 9x only the ANSI call is used.
    if (IsNtFamily()) return DialogBoxParamW(instance, MAKEINTRESOURCEW(templateId), owner, procedure, parameter);
    return DialogBoxParamA(instance, MAKEINTRESOURCEA(templateId), owner, procedure, parameter);
}

INT_PTR OpenDialog(int templateId, HWND owner, DLGPROC procedure, LPARAM parameter)
{
    return OpenDialogOf(g_app.instance, templateId, owner, procedure, parameter);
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
    // When the text does not fit or cannot be converted, WideCharToMultiByte returns 0 and leaves
    // the buffer's content undefined, so the buffer is emptied rather than passed on.
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, sizeof(ansi), NULL, NULL) == 0) ansi[0] = '\0';
    SetDlgItemTextA(dialog, item, ansi);
}

// What a text of the stub becomes on the NT family; cut short, never inside a character.
static void ToWindowText(const char* text, WCHAR* wide)
{
    char fitting[WINDOW_TEXT_SIZE];
    FormatWithText(fitting, sizeof(fitting), "%s", text);
    TextToWide(fitting, wide, WINDOW_TEXT_SIZE);
}

void SetWindowText932(HWND window, const char* text)
{
    // On 9x the bytes go whole and uncut, and the control reads them in the system's ANSI code
    // page.
    if (!IsNtFamily()) {
        SetWindowTextA(window, text);
        return;
    }
    WCHAR wide[WINDOW_TEXT_SIZE];
    ToWindowText(text, wide);
    SetWindowTextW(window, wide);
}

void SetItemText932(HWND dialog, int item, const char* text)
{
    SetWindowText932(GetDlgItem(dialog, item), text);
}

int MessageBox932(HWND owner, const char* text, const char* caption, UINT type)
{
    if (!IsNtFamily()) return MessageBoxA(owner, text, caption, type);
    WCHAR wideText[WINDOW_TEXT_SIZE];
    WCHAR wideCaption[WINDOW_TEXT_SIZE];
    ToWindowText(text, wideText);
    ToWindowText(caption, wideCaption);
    return MessageBoxW(owner, wideText, wideCaption, type);
}

void SetRichText932(HWND richEdit, DWORD flags, const char* text)
{
    // The 9x family's controls read the ANSI code page, which is 932 where the stub's texts read right.
    if (!IsNtFamily()) {
        // ST_SELECTION replaces only the selection; any other flags replace the whole text.
        SendMessageA(richEdit, (flags & ST_SELECTION) != 0 ? EM_REPLACESEL : WM_SETTEXT, 0, (LPARAM)text);
        return;
    }
    // The control reads the bytes in the code page given here, so the text needs no conversion
    // buffer and has no length limit.
    SETTEXTEX setting = {flags, TextCodePage()};
    SendMessageA(richEdit, EM_SETTEXTEX, (WPARAM)&setting, (LPARAM)text);
}
