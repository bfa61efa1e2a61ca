#include "ui/progress_dialog.h"

#include <process.h>
#include <commctrl.h>
#include <richedit.h>

#include "app/log_file.h"
#include "engine/rollback.h"
#include "support/message_texts.h"
#include "support/path_text.h"
#include "support/restore_journal.h"
#include "ui/deferred_drawing.h"
#include "ui/dialog_common.h"
#include "ui/document_dialog.h"
#include "ui/event_queue.h"
#include "ui/folder_dialog.h"
#include "ui/log_view.h"
#include "ui/password_dialog.h"
#include "ui/progress_text.h"
#include "ui/resource_ids.h"

#define WORKER_WAIT_MS 30000

static const char kCancelText[] = "キャンセル(&C)";
static const char kCloseText[] = "閉じる(&C)";

INT_PTR RunProgressDialog(WorkerRoutine worker)
{
    // Dialog 102 holds two progress bars: their class must exist before the dialog is created.
    InitCommonControls();
    return DialogBoxParamA(g_app.instance, MAKEINTRESOURCEA(IDD_PROGRESS), GetDesktopWindow(), ProgressDlgProc,
                           (LPARAM)worker);
}

// A bar and its percentage, and the per-mille values they show: a value already shown costs
// nothing, where asking the control what it shows would cost a message.
struct ProgressView {
    HWND label;
    HWND bar;
    LPARAM labelValue;
    LPARAM barValue;
};

// The controls a run changes, found once when the dialog opens: a lookup by id is a round trip to
// the window manager on some systems, and a run of many small files changes them at every file.
static HWND s_status;
static ProgressView s_fileView;
static ProgressView s_totalView;

static void FindRunControls(HWND dialog)
{
    LogViewInit(GetDlgItem(dialog, IDC_LOG));
    s_status = GetDlgItem(dialog, IDC_STATUS);
    s_fileView = {GetDlgItem(dialog, IDC_FILE_PERCENT), GetDlgItem(dialog, IDC_FILE_PROGRESS), 0, 0};
    s_totalView = {GetDlgItem(dialog, IDC_TOTAL_PERCENT), GetDlgItem(dialog, IDC_TOTAL_PROGRESS), 0, 0};
}

// The log file has the line at once; the view within a drawing interval (ui/log_view.h).
static void AppendLog(const char* text)
{
    RunLogWrite(g_app.log, text);
    LogViewAppend(text);
}

static void DrainEvents(HWND dialog);

// Everything reported so far is handled, logged, in view and drawn: at the drawing timer, before a
// question, and when the run has ended.
static void ShowLogNow(HWND dialog)
{
    DrainEvents(dialog);
    LogViewFlush();
    DrawDeferred(dialog);
}

static void AppendLogWithText(const char* format, const char* argument)
{
    char text[LOG_TEXT_SIZE];
    FormatWithText(text, sizeof(text), format, argument);
    AppendLog(text);
}

// ---- What the dialog hands the worker: its events come back as WM_APPLY_EVENT, and its
// questions are asked in boxes and dialogs owned by this one.

// What only tells the dialog what has happened is queued (ui/event_queue.h); the rest, and whatever
// the queue cannot take, is sent and waited for (the dialog empties the queue first, so the order
// holds).
static void SendToDialog(void* context, EventCode code, intptr_t argument)
{
    HWND dialog = (HWND)context;
    BOOL wasEmpty = FALSE;
    if (EventQueueTakes(code) && EventQueuePush(code, argument, &wasEmpty)) {
        if (wasEmpty) PostMessageA(dialog, WM_DRAIN_EVENTS, 0, 0);
        return;
    }
    SendMessageA(dialog, WM_APPLY_EVENT, code, argument);
}

static void PostToDialog(void* context, EventCode code, intptr_t argument)
{
    PostMessageA((HWND)context, WM_APPLY_EVENT, code, argument);
}

// The questions run on the worker's thread; the dialog first shows the log up to them.
static HWND BeforeAsking(void* context)
{
    HWND dialog = (HWND)context;
    SendMessageA(dialog, WM_SHOW_LOG, 0, 0);
    return dialog;
}

// Only an explicit Yes goes on: a box that could not be shown has confirmed nothing.
static BOOL ConfirmInBox(void* context, const char* question, const char* caption)
{
    return MessageBoxA(BeforeAsking(context), question, caption, MB_ICONQUESTION | MB_YESNO) == IDYES;
}

static ResultCode AskPasswordInDialog(void* context, const BYTE digest[16])
{
    return AskPassword(BeforeAsking(context), digest);
}

static ResultCode AskFolderInDialog(void* context, char* folder)
{
    return AskTargetFolder(BeforeAsking(context), folder);
}

static void ShowDocumentInDialog(void* context, const char* text)
{
    ShowDocument(BeforeAsking(context), text);
}

static void SetButtonState(HWND dialog, const char* text, BOOL enabled)
{
    if (text != NULL) SetDlgItemTextA(dialog, IDCANCEL, text);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), enabled);
}

static BOOL IsDeleteBackupsChosen(HWND dialog)
{
    HWND box = GetDlgItem(dialog, IDC_DELETE_BACKUPS);
    return IsWindowEnabled(box) && SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

static void StartWorker(HWND dialog, WorkerRoutine worker)
{
    // Static: the worker uses them until it ends, which may be after this dialog has gone.
    static EventSink events;
    static WorkerPrompts prompts;
    static WorkerSetup setup;
    events = {SendToDialog, PostToDialog, dialog};
    prompts = {ConfirmInBox, AskPasswordInDialog, AskFolderInDialog, ShowDocumentInDialog, dialog};
    setup = {&g_app, &events, &prompts, NULL};

    unsigned threadId = 0;
    uintptr_t thread = _beginthreadex(NULL, 0, worker, &setup, 0, &threadId);
    g_app.workerThreadId = threadId;
    if (thread == 0) {
        AppendLog("[エラー] 差分ファイル適用スレッドの起動に失敗しました.\r\n");
        g_app.workerThread = INVALID_HANDLE_VALUE;
        // Nothing was touched, so there is nothing to clean up; Close is the only way left.
        EnableWindow(GetDlgItem(dialog, IDC_DELETE_BACKUPS), FALSE);
        SetButtonState(dialog, kCloseText, TRUE);
        return;
    }
    g_app.workerThread = (HANDLE)thread;
    SetDlgItemTextA(dialog, IDCANCEL, kCancelText);
}

static void OnInitDialog(HWND dialog, WorkerRoutine worker)
{
    char caption[64];
    wsprintfA(caption, "%s ver.%d.%02d", ZEV_PRODUCT_NAME, 1, 10);
    SetWindowTextA(dialog, caption);
    FindRunControls(dialog);
    ApplyViewTextFormat(GetDlgItem(dialog, IDC_LOG), SCF_ALL);
    ResetDeferredDrawing();
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    CentreDialog(dialog);
    AppendLogWithText(LOG_OPENING_FORMAT, g_app.modulePath);
    CheckDlgButton(dialog, IDC_DELETE_BACKUPS, BST_CHECKED);
    SetDlgItemTextA(dialog, IDC_STATUS, "差分ファイルを確認しています...");
    SendDlgItemMessageA(dialog, IDC_FILE_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    SendDlgItemMessageA(dialog, IDC_TOTAL_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    SetDlgItemTextA(dialog, IDC_FILE_PERCENT, "0.0%");
    SetDlgItemTextA(dialog, IDC_TOTAL_PERCENT, "0.0%");
    g_app.dialog = dialog;
    SetCancelRequested(&g_app, 0);
    EventQueueInit();
    StartWorker(dialog, worker);
    if (g_app.autoMode == 1) EnableWindow(GetDlgItem(dialog, IDC_DELETE_BACKUPS), FALSE);
}

static void LogEvent(EventCode code, LPARAM argument)
{
    char text[LOG_TEXT_SIZE];
    if (EventLogText(code, argument, g_app.title, g_app.targetFolder, text, sizeof(text))) AppendLog(text);
}

static void ShowFileStatus(HWND dialog, EventCode code, const char* path)
{
    char status[LOG_TEXT_SIZE];
    FormatWithText(status, sizeof(status), EventStatusFormat(code), FindFileName(path != NULL ? path : ""));
    DeferDrawing(s_status);
    DeferDrawing(s_fileView.bar);
    SetWindowTextA(s_status, status);
    SendMessageA(s_fileView.bar, PBM_SETPOS, 0, 0);
    s_fileView.barValue = 0;
}

// Only a change is drawn, since each redraw costs far more than the comparison.
static void ShowProgress(ProgressView* view, LPARAM perMille)
{
    DeferDrawing(view->label);
    DeferDrawing(view->bar);
    if (view->labelValue != perMille) {
        char text[PERCENT_TEXT_SIZE];
        FormatPercent(text, (DWORD)perMille);
        SetWindowTextA(view->label, text);
        view->labelValue = perMille;
    }
    if (view->barValue != perMille) {
        SendMessageA(view->bar, PBM_SETPOS, (WPARAM)perMille, 0);
        view->barValue = perMille;
    }
}

// The worker posts its final event as its last act, so it ends soon after; a worker that hangs
// is given up on after 30 seconds rather than keeping the dialog from closing.
static void WaitForWorkerEnd(void)
{
    if (g_app.workerThread == INVALID_HANDLE_VALUE) return;
    WaitForSingleObject(g_app.workerThread, WORKER_WAIT_MS);
    CloseHandle(g_app.workerThread);
    g_app.workerThread = INVALID_HANDLE_VALUE;
    g_app.workerThreadId = 0;
}

static void EndOfRun(HWND dialog, EventCode code)
{
    if (code != EV_DONE) {
        EnableWindow(GetDlgItem(dialog, IDC_DELETE_BACKUPS), FALSE);
        if (JournalCount(g_app.journal) >= 1) {
            AppendLog(LOG_ROLLBACK_BEGIN);
            RollBackFiles(g_app.journal, g_app.targetFolder, g_app.oldVersion);
            AppendLog(LOG_ROLLBACK_END);
        }
    }
    WaitForWorkerEnd();
    ShowLogNow(dialog);
    SetButtonState(dialog, kCloseText, TRUE);
    if (code == EV_DONE && g_app.autoMode == 1) {
        if (SendDlgItemMessageA(dialog, IDC_DELETE_BACKUPS, BM_GETCHECK, 0, 0) == BST_CHECKED)
            DeleteBackupFiles(g_app.journal, g_app.targetFolder, g_app.oldVersion);
        EndDialog(dialog, 1);
    }
}

static void OnApplyEvent(HWND dialog, EventCode code, LPARAM argument)
{
    const char* text = (const char*)argument;
    LogEvent(code, argument);
    switch (code) {
    case EV_DONE:
    case EV_FAILED:
    case EV_CANCELLED:
    case EV_TARGET_RUNNING:
        EndOfRun(dialog, code);
        break;
    case EV_READING_INFO:
        EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);
        break;
    case EV_SET_TITLE:
        SetDlgItemTextA(dialog, IDC_TITLE, text);
        break;
    case EV_SHOW_COPYRIGHT:
        SetDlgItemTextA(dialog, IDC_COPYRIGHT, g_app.copyright);
        break;
    case EV_UPDATING_FILE:
    case EV_ADDING_FILE:
    case EV_DELETING_FILE:
        ShowFileStatus(dialog, code, text);
        break;
    case EV_FILE_PROGRESS:
        ShowProgress(&s_fileView, argument);
        break;
    case EV_TOTAL_PROGRESS:
        ShowProgress(&s_totalView, argument);
        break;
    case EV_SET_CAPTION:
        SetWindowTextA(dialog, text);
        break;
    default:
        break;
    }
}

// The queued events, oldest first, before anything that came after them.
static void DrainEvents(HWND dialog)
{
    QueuedEvent event;
    while (EventQueuePop(&event)) OnApplyEvent(dialog, event.code, event.hasText ? (LPARAM)event.text : event.argument);
}

static void OnCancelOrClose(HWND dialog)
{
    // Escape and the caption's close box arrive here too; they count only while the button
    // itself could be pressed.
    if (!IsWindowEnabled(GetDlgItem(dialog, IDCANCEL))) return;
    if (g_app.workerThread != INVALID_HANDLE_VALUE) {
        EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
        AppendLog("差分ファイルの適用を中止しています...\r\n");
        SetCancelRequested(&g_app, 1);
        return;
    }
    if (IsDeleteBackupsChosen(dialog)) DeleteBackupFiles(g_app.journal, g_app.targetFolder, g_app.oldVersion);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    EndDialog(dialog, 1);
}

INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(dialog, (WorkerRoutine)lParam);
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wParam) != 0 || LOWORD(wParam) != IDCANCEL) return FALSE;
        // Whatever the worker reported before the click is logged before the click's own line.
        DrainEvents(dialog);
        OnCancelOrClose(dialog);
        return TRUE;
    case WM_APPLY_EVENT:
        DrainEvents(dialog);
        OnApplyEvent(dialog, (EventCode)wParam, lParam);
        return TRUE;
    case WM_DRAIN_EVENTS:
        DrainEvents(dialog);
        return TRUE;
    case WM_TIMER:
        if (wParam != DEFERRED_DRAWING_TIMER) return FALSE;
        ShowLogNow(dialog);
        return TRUE;
    case WM_SHOW_LOG:
        ShowLogNow(dialog);
        return TRUE;
    default:
        return FALSE;
    }
}
