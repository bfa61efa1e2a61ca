#ifndef ZEV_FOLDER_DIALOG_H
#define ZEV_FOLDER_DIALOG_H

#include <windows.h>

#include "support/result_codes.h"

// Asks for the folder to update, suggesting what folder holds (ZEV_MAX_PATH units). RESULT_OK
// when an existing folder was accepted (then in folder, without a trailing backslash),
// RESULT_CANCELLED when the user cancelled or the dialog could not be shown.
ResultCode AskTargetFolder(HWND owner, WCHAR* folder);
INT_PTR CALLBACK FolderDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The shell's folder picker, in UTF-16 on the NT family; title in code page 932. 1 when a folder
// was chosen (into outPath, MAX_PATH units), 0 otherwise.
int BrowseForFolder(HWND owner, const char* title, int rootFolder, WCHAR* outPath, const WCHAR* initialPath);
// Preselects initialPath (UTF-16) once the picker is ready.
int CALLBACK BrowseFolderCallback(HWND window, UINT message, LPARAM lParam, LPARAM data);

#endif
