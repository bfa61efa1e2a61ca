// The one process-wide record of a running updater, the result codes every step returns,
// and the events the worker reports to the progress dialog.
#ifndef ZEV_APP_STATE_H
#define ZEV_APP_STATE_H

#include <windows.h>

#include "package/package_format.h"
#include "support/result_codes.h"

struct RestoreJournal;

#define WM_APPLY_EVENT (WM_USER + 1000)

// wParam of WM_APPLY_EVENT. The four final events are posted; all others are sent.
#define EV_DONE 0
#define EV_FAILED 1
#define EV_CANCELLED 2
#define EV_READING_INFO 3
#define EV_SET_TITLE 4
#define EV_SHOW_COPYRIGHT 5
#define EV_VERIFY_MD5_BEGIN 6
#define EV_VERIFY_DATE_BEGIN 7
#define EV_VERIFY_MD5_FILE 8
#define EV_VERIFY_DATE_FILE 9
#define EV_TARGET_FOLDER 10
#define EV_UPDATING_FILE 11
#define EV_FILE_PROGRESS 12
#define EV_TOTAL_PROGRESS 13
#define EV_ADDING_FILE 14
#define EV_DELETING_FILE 15
#define EV_CHECKING_INTEGRITY 17
#define EV_TARGET_RUNNING 18
#define EV_CHECKING_RUNNING 19
#define EV_SET_CAPTION 100

#define ZEV_PRODUCT_NAME "zev Self Extract Updater"

struct AppState {
    HANDLE heap;
    HINSTANCE instance;
    ResultCode result;
    char modulePath[ZEV_MAX_PATH];
    char targetFolder[ZEV_MAX_PATH];  // ends with a backslash once resolved
    char title[ZEV_MAX_PATH];
    char oldVersion[ZEV_MAX_PATH];
    char newVersion[ZEV_MAX_PATH];
    char copyright[ZEV_MAX_PATH];
    char launchProgram[ZEV_MAX_PATH];
    BYTE passwordDigest[16];
    RestoreJournal* journal;
    HWND dialog;
    HANDLE workerThread;    // INVALID_HANDLE_VALUE once the worker has ended
    DWORD workerThreadId;
    volatile LONG cancelRequested;  // touched by both threads: use the accessors below
    LONG autoMode;
};

// The process-wide instance. The worker is handed its address; dialog procedures and the
// rollback use it directly.
extern AppState g_app;

inline BOOL IsCancelRequested(AppState* app)
{
    return InterlockedCompareExchange(&app->cancelRequested, 0, 0) == 1;
}

inline void SetCancelRequested(AppState* app, LONG value)
{
    InterlockedExchange(&app->cancelRequested, value);
}

inline void SendApplyEvent(const AppState* app, UINT code, LPARAM argument)
{
    SendMessageA(app->dialog, WM_APPLY_EVENT, code, argument);
}

#endif
