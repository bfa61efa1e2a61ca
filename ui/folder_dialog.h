#ifndef ZEV_FOLDER_DIALOG_H
#define ZEV_FOLDER_DIALOG_H

#include <windows.h>

// 0 when an existing folder was accepted (then in g_app.targetFolder without a trailing
// backslash), 1 when cancelled.
INT_PTR AskTargetFolder(HWND owner);
INT_PTR CALLBACK FolderDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int BrowseForFolder(HWND owner, const char* title, int rootFolder, char* outPath,
                    const char* initialPath);
int CALLBACK BrowseFolderCallback(HWND window, UINT message, LPARAM lParam, LPARAM data);

#endif
