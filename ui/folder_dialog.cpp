#include "ui/folder_dialog.h"

#include <shlobj.h>

#include "app/app_state.h"
#include "support/folder_entry.h"
#include "ui/dialog_common.h"
#include "support/code_page.h"
#include "ui/resource_ids.h"
#include "ui/window_text.h"

ResultCode AskTargetFolder(HWND owner, WCHAR* folder)
{
    INT_PTR answer = OpenDialog(IDD_FOLDER, owner, FolderDlgProc, (LPARAM)folder);
    // The dialog ends with 0 once a folder is accepted; one that could not be created (-1) accepted
    // no folder, and the run ends as cancelled.
    return answer == 0 ? RESULT_OK : RESULT_CANCELLED;
}

int CALLBACK BrowseFolderCallback(HWND window, UINT message, LPARAM lParam, LPARAM data)
{
    if (message == BFFM_INITIALIZED) SendMessageA(window, BFFM_SETSELECTIONA, TRUE, data);
    return 0;
}

int BrowseForFolder(HWND owner, const char* title, int rootFolder, char* outPath, const char* initialPath)
{
    IMalloc* allocator = NULL;
    if (FAILED(SHGetMalloc(&allocator)) || allocator == NULL) return 0;
    LPITEMIDLIST root = NULL;
    if (FAILED(SHGetSpecialFolderLocation(owner, rootFolder, &root))) root = NULL;

    char displayName[MAX_PATH];
    BROWSEINFOA info;
    ZeroMemory(&info, sizeof(info));
    info.hwndOwner = owner;
    info.pidlRoot = root;
    info.pszDisplayName = displayName;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    if (initialPath != NULL) {
        info.lpfn = BrowseFolderCallback;
        info.lParam = (LPARAM)initialPath;
    }

    int chosen = 0;
    LPITEMIDLIST folder = SHBrowseForFolderA(&info);
    if (folder != NULL) {
        SHGetPathFromIDListA(folder, outPath);
        allocator->Free(folder);
        chosen = 1;
    }
    if (root != NULL) allocator->Free(root);
    allocator->Release();
    return chosen;
}

// The picker still speaks the ANSI code page: a typed folder it cannot write is not preselected.
static void OnBrowse(HWND dialog)
{
    WCHAR typedWide[ZEV_MAX_PATH];
    char typed[ZEV_MAX_PATH];
    char chosen[ZEV_MAX_PATH];
    WCHAR chosenWide[ZEV_MAX_PATH];
    GetItemTextWide(dialog, IDC_FOLDER, typedWide, ZEV_MAX_PATH);
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(CP_ACP, 0, typedWide, -1, typed, sizeof(typed), NULL, &usedDefault) == 0 || usedDefault)
        typed[0] = '\0';
    chosen[0] = '\0';
    if (BrowseForFolder(dialog, "差分を適用するフォルダを選択してください。", CSIDL_DESKTOP, chosen,
                        typed[0] != '\0' ? typed : NULL) == 1 &&
        AnsiToWide(chosen, chosenWide, ZEV_MAX_PATH))
        SetItemTextWide(dialog, IDC_FOLDER, chosenWide);
}

static void OnAccept(HWND dialog)
{
    WCHAR* folder = (WCHAR*)GetWindowLongPtrA(dialog, DWLP_USER);
    GetItemTextWide(dialog, IDC_FOLDER, folder, ZEV_MAX_PATH);
    switch (CheckFolderEntry(folder)) {
    case FOLDER_ENTRY_ACCEPTED: EndDialog(dialog, 0); break;
    case FOLDER_ENTRY_EMPTY: ShowInfoBox(dialog, "差分適用フォルダが入力されていません。"); break;
    case FOLDER_ENTRY_NOT_FOUND: ShowInfoBox(dialog, "差分適用フォルダが存在しません。"); break;
    }
}

INT_PTR CALLBACK FolderDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        const WCHAR* folder = (const WCHAR*)lParam;
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        if (folder[0] != L'\0') SetItemTextWide(dialog, IDC_FOLDER, folder);
        CentreDialog(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND || HIWORD(wParam) != 0) return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        OnAccept(dialog);
        return TRUE;
    case IDCANCEL:
        EndDialog(dialog, 1);
        return TRUE;
    case IDC_BROWSE:
        OnBrowse(dialog);
        return TRUE;
    default:
        return FALSE;
    }
}
