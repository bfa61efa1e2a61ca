// The one process-wide record of a running updater: what start-up, the worker and the windows
// share about the run.
#ifndef ZEV_APP_STATE_H
#define ZEV_APP_STATE_H

#include <windows.h>

#include "package/package_format.h"
#include "support/folder_path.h"
#include "support/result_codes.h"

struct RestoreJournal;

#define ZEV_PRODUCT_NAME "zev Self Extract Updater"

struct AppState {
    HANDLE heap;
    HINSTANCE instance;
    ResultCode result;
    char modulePath[ZEV_MAX_PATH];  // as the texts show it: code page 932, '?' where it cannot write
    char targetFolder[PATH_TEXT_SIZE];  // the folder as the texts show it (code page 932, '?' where it cannot write)
    char title[ZEV_MAX_PATH];
    char oldVersion[ZEV_MAX_PATH];
    char newVersion[ZEV_MAX_PATH];
    char copyright[ZEV_MAX_PATH];
    char launchProgram[ZEV_MAX_PATH];
    BYTE passwordDigest[16];
    // The folder the files are in, as resolved: any character, ZEV_MAX_PATH UTF-16 units; ends
    // with a backslash once resolved.
    WCHAR targetFolderWide[ZEV_MAX_PATH];
    // The executable's own file, as the system names it: any character, ZEV_MAX_PATH units.
    WCHAR modulePathWide[ZEV_MAX_PATH];
    RestoreJournal* journal;
    HWND dialog;
    HANDLE workerThread;    // INVALID_HANDLE_VALUE once the worker has ended
    DWORD workerThreadId;
    volatile LONG cancelRequested;  // touched by both threads: use the accessors below
    LONG autoMode;
    // The platform's error behind result where a file operation failed (GetLastError()), 0 otherwise;
    // never shown, kept for diagnostics.
    DWORD systemError;
    // TRUE once the worker has created the run's journal in targetFolder: the end of the run removes it.
    BOOL folderJournalCreated;
};

// The process-wide instance of start-up; the run, its front ends and the worker are handed its
// address.
extern AppState g_app;

// The target folder in both its forms; a folder set in its text alone is named by it.
inline FolderPath TargetFolderOf(const AppState* app)
{
    FolderPath folder = {app->targetFolder, app->targetFolderWide[0] != L'\0' ? app->targetFolderWide : NULL};
    return folder;
}

inline BOOL IsCancelRequested(AppState* app)
{
    return InterlockedCompareExchange(&app->cancelRequested, 0, 0) == 1;
}

inline void SetCancelRequested(AppState* app, LONG value)
{
    InterlockedExchange(&app->cancelRequested, value);
}

#endif
