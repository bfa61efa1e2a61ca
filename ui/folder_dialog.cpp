/*
 * Asks the user for the folder to update: the dialog keeps the caller's buffer, fills it from its
 * edit field on OK and ends only once CheckFolderEntry accepts it. Browse opens the shell's folder
 * picker, preselecting what was typed, through the wide picker on the NT family and the ANSI one
 * otherwise.
 */
#include "ui/folder_dialog.h"

#include <shlobj.h>

#include "app/app_state.h"
#include "support/code_page.h"
#include "support/folder_entry.h"
#include "support/os_version.h"
#include "ui/dialog_common.h"
#include "ui/resource_ids.h"
#include "ui/window_text.h"

ResultCode AskTargetFolder(HWND owner, WCHAR* folder)
{
    INT_PTR answer = OpenDialog(IDD_FOLDER, owner, FolderDlgProc, (LPARAM)folder);
    // The dialog ends with 0 once a folder is accepted; one that could not be created (-1) accepted
    // no folder, and the run ends as cancelled.
    return answer == 0 ? RESULT_OK : RESULT_CANCELLED;
}

// Signatures of the wide picker functions, looked up in shell32 at run time.
typedef LPITEMIDLIST(WINAPI* BrowseForFolderWide)(LPBROWSEINFOW);
typedef BOOL(WINAPI* PathFromIdListWide)(LPCITEMIDLIST, LPWSTR);

int CALLBACK BrowseFolderCallback(HWND window, UINT message, LPARAM lParam, LPARAM data)
{
    // TRUE tells the picker that data is a path rather than an item list.
    if (message == BFFM_INITIALIZED) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

static int CALLBACK BrowseFolderCallbackAnsi(HWND window, UINT message, LPARAM lParam, LPARAM data)
{
    if (message == BFFM_INITIALIZED) SendMessageA(window, BFFM_SETSELECTIONA, TRUE, data);
    return 0;
}

// The picker of the 9x family, which speaks its ANSI code page: a folder it cannot write is not
// preselected.
static LPITEMIDLIST BrowseAnsi(BROWSEINFOW* wide, const char* title, const WCHAR* initialPath, WCHAR* outPath)
{
    char displayName[MAX_PATH];
    char initial[MAX_PATH];
    BOOL usedDefault = FALSE;
    BROWSEINFOA info;
    // BROWSEINFOA and BROWSEINFOW have the same fields and sizes, their strings differing only in
    // type, so the wide request is copied and its strings then replaced.
    CopyMemory(&info, wide, sizeof(info));
    info.pszDisplayName = displayName;
    info.lpszTitle = title;
    // The wide callback would hand the picker a UTF-16 path, so it is dropped, and the ANSI one is
    // set only when the conversion needed no default character; otherwise the converted path could
    // name another folder.
    info.lpfn = NULL;
    if (initialPath != NULL && WideCharToMultiByte(CP_ACP, 0, initialPath, -1, initial, MAX_PATH, NULL, &usedDefault) > 0 &&
        !usedDefault) {
        info.lpfn = BrowseFolderCallbackAnsi;
        info.lParam = (LPARAM)initial;
    }
    LPITEMIDLIST folder = SHBrowseForFolderA(&info);
    char chosen[MAX_PATH];
    // The folder still counts as chosen; only the path comes back empty.
    if (folder != NULL && (!SHGetPathFromIDListA(folder, chosen) || !AnsiToWide(chosen, outPath, MAX_PATH)))
        outPath[0] = L'\0';
    return folder;
}

int BrowseForFolder(HWND owner, const char* title, int rootFolder, WCHAR* outPath, const WCHAR* initialPath)
{
    IMalloc* allocator = NULL;
    // Without the shell allocator no item list could be freed, so the picker is not shown.
    if (FAILED(SHGetMalloc(&allocator)) || allocator == NULL) return 0;
    LPITEMIDLIST root = NULL;
    // With no root item list the picker starts at the desktop.
    if (FAILED(SHGetSpecialFolderLocation(owner, rootFolder, &root))) root = NULL;

    WCHAR displayName[MAX_PATH];
    WCHAR wideTitle[MAX_PATH];
    BROWSEINFOW info;
    ZeroMemory(&info, sizeof(info));
    info.hwndOwner = owner;
    info.pidlRoot = root;
    info.pszDisplayName = displayName;
    // A title that cannot be converted shows as empty.
    info.lpszTitle = TextToWide(title, wideTitle, MAX_PATH) ? wideTitle : L"";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    if (initialPath != NULL) {
        info.lpfn = BrowseFolderCallback;
        info.lParam = (LPARAM)initialPath;
    }

    // Looked up: an old shell has no wide picker.
    HMODULE shell = GetModuleHandleA("shell32.dll");
    BrowseForFolderWide browse = (BrowseForFolderWide)GetProcAddress(shell, "SHBrowseForFolderW");
    PathFromIdListWide pathFromIdList = (PathFromIdListWide)GetProcAddress(shell, "SHGetPathFromIDListW");
    LPITEMIDLIST folder;
    // Both wide functions are needed together: an item list from one is read back by the other.
    if (IsNtFamily() && browse != NULL && pathFromIdList != NULL) {
        folder = browse(&info);
        if (folder != NULL && !pathFromIdList(folder, outPath)) outPath[0] = L'\0';
    } else {
        folder = BrowseAnsi(&info, title, initialPath, outPath);
    }
    int chosen = 0;
    if (folder != NULL) {
        // Item lists from the shell are freed with its allocator, the chosen one and the root
        // alike.
        allocator->Free(folder);
        chosen = 1;
    }
    if (root != NULL) allocator->Free(root);
    allocator->Release();
    return chosen;
}

static void OnBrowse(HWND dialog)
{
    WCHAR typed[ZEV_MAX_PATH];
    WCHAR chosen[ZEV_MAX_PATH];
    GetItemTextWide(dialog, IDC_FOLDER, typed, ZEV_MAX_PATH);
    chosen[0] = L'\0';
    // An empty field gives no initial path, so no callback is installed; on 1 the field takes
    // whatever path came back, even an empty one.
    if (BrowseForFolder(dialog, "差分を適用するフォルダを選択してください。", CSIDL_DESKTOP, chosen,
                        typed[0] != L'\0' ? typed : NULL) == 1)
        SetItemTextWide(dialog, IDC_FOLDER, chosen);
}

static void OnAccept(HWND dialog)
{
    // The caller's buffer, kept at WM_INITDIALOG; it receives the typed text before the check, so
    // a rejected entry is left in it too.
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
        // An empty suggestion leaves the field as the dialog template has it.
        if (folder[0] != L'\0') SetItemTextWide(dialog, IDC_FOLDER, folder);
        CentreDialog(dialog);
        return TRUE;
    }
    // Only notification code 0 passes: a menu command or a button's BN_CLICKED.
    if (message != WM_COMMAND || HIWORD(wParam) != 0) return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        OnAccept(dialog);
        return TRUE;
    case IDCANCEL:
        // 1, not 0, so AskTargetFolder reports RESULT_CANCELLED.
        EndDialog(dialog, 1);
        return TRUE;
    case IDC_BROWSE:
        OnBrowse(dialog);
        return TRUE;
    default:
        return FALSE;
    }
}
