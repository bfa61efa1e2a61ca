#include "ui/progress_dialog.h"

#include <commctrl.h>
#include <richedit.h>

#include "support/message_texts.h"
#include "support/path_text.h"
#include "ui/deferred_drawing.h"
#include "ui/dialog_common.h"
#include "ui/document_dialog.h"
#include "ui/folder_dialog.h"
#include "ui/log_view.h"
#include "ui/password_dialog.h"
#include "ui/progress_text.h"
#include "ui/resource_ids.h"
#include "ui/window_text.h"

static const char kCancelText[] = "キャンセル(&C)";
static const char kCloseText[] = "閉じる(&C)";

// A bar and its percentage, and the per-mille values they show: a value already shown costs
// nothing, where asking the control what it shows would cost a message.
struct ProgressView {
    HWND label;
    HWND bar;
    LPARAM labelValue;
    LPARAM barValue;
};

// Everything the dialog keeps while it is open, attached to its window. The controls a run
// changes are found once when it opens: a lookup by id is a round trip to the window manager on
// some systems, and a run of many small files changes them at every file.
struct ProgressDialogState {
    UpdateRun* run;
    WorkerRoutine worker;
    HWND dialog;
    HWND status;
    ProgressView fileView;
    ProgressView totalView;
    DeferredDrawing drawing;
    LogView log;
};

static INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

INT_PTR RunProgressDialog(UpdateRun* run, WorkerRoutine worker)
{
    // Dialog 102 holds two progress bars: their class must exist before the dialog is created.
    InitCommonControls();
    ProgressDialogState state;
    ZeroMemory(&state, sizeof(state));
    state.run = run;
    state.worker = worker;
    INT_PTR result = OpenDialogOf(run->app->instance, IDD_PROGRESS, GetDesktopWindow(), ProgressDlgProc, (LPARAM)&state);
    // The state goes with the dialog; nothing may show the run in it any more.
    ZeroMemory(&run->view, sizeof(run->view));
    return result;
}

// Everything reported so far is handled, logged, in view and drawn: at the drawing timer, before a
// question, and when the run has ended.
static void ShowLogNow(ProgressDialogState* state)
{
    RunDrainEvents(state->run);
    LogViewFlush(&state->log);
    DrawDeferred(&state->drawing, state->dialog);
}

// ---- How the run reaches the dialog: its events come as WM_APPLY_EVENT or wait in the run's
// queue for RUN_TIMER, and the worker's questions are asked in boxes and dialogs owned by this one. The context is the
// window, not the state: a worker given up on may outlive the dialog.

static void SendToDialog(void* context, EventCode code, intptr_t argument)
{
    SendMessageA((HWND)context, WM_APPLY_EVENT, code, argument);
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
    return MessageBox932(BeforeAsking(context), question, caption, MB_ICONQUESTION | MB_YESNO) == IDYES;
}

static ResultCode AskPasswordInDialog(void* context, const BYTE digest[16])
{
    return AskPassword(BeforeAsking(context), digest);
}

static ResultCode AskFolderInDialog(void* context, WCHAR* folder)
{
    return AskTargetFolder(BeforeAsking(context), folder);
}

static void ShowDocumentInDialog(void* context, const char* text)
{
    ShowDocument(BeforeAsking(context), text);
}

// ---- What the dialog shows of the run.

static void SetButtonState(HWND dialog, const char* text, BOOL enabled)
{
    if (text != NULL) SetItemText932(dialog, IDCANCEL, text);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), enabled);
}

static BOOL IsDeleteBackupsChosen(HWND dialog)
{
    HWND box = GetDlgItem(dialog, IDC_DELETE_BACKUPS);
    return IsWindowEnabled(box) && SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

static void ShowLine(void* context, const char* text)
{
    LogViewAppend(&((ProgressDialogState*)context)->log, text);
}

static void ShowFileStatus(ProgressDialogState* state, EventCode code, const char* path)
{
    char status[LOG_TEXT_SIZE];
    FormatWithText(status, sizeof(status), EventStatusFormat(code), FindFileName(path != NULL ? path : ""));
    DeferDrawing(&state->drawing, state->status);
    DeferDrawing(&state->drawing, state->fileView.bar);
    SetWindowText932(state->status, status);
    SendMessageA(state->fileView.bar, PBM_SETPOS, 0, 0);
    state->fileView.barValue = 0;
}

// Only a change is drawn, since each redraw costs far more than the comparison.
static void ShowProgress(ProgressDialogState* state, ProgressView* view, LPARAM perMille)
{
    DeferDrawing(&state->drawing, view->label);
    DeferDrawing(&state->drawing, view->bar);
    if (view->labelValue != perMille) {
        char text[PERCENT_TEXT_SIZE];
        FormatPercent(text, (DWORD)perMille);
        SetWindowText932(view->label, text);
        view->labelValue = perMille;
    }
    if (view->barValue != perMille) {
        SendMessageA(view->bar, PBM_SETPOS, (WPARAM)perMille, 0);
        view->barValue = perMille;
    }
}

static void ShowEvent(void* context, EventCode code, intptr_t argument)
{
    ProgressDialogState* state = (ProgressDialogState*)context;
    HWND dialog = state->dialog;
    const char* text = (const char*)argument;
    switch (code) {
    case EV_FAILED:
    case EV_CANCELLED:
    case EV_TARGET_RUNNING:
        // Nothing is left to delete: the run puts the folder back.
        EnableWindow(GetDlgItem(dialog, IDC_DELETE_BACKUPS), FALSE);
        break;
    case EV_READING_INFO:
        EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);
        break;
    case EV_SET_TITLE:
        SetItemText932(dialog, IDC_TITLE, text);
        break;
    case EV_SHOW_COPYRIGHT:
        SetItemText932(dialog, IDC_COPYRIGHT, state->run->app->copyright);
        break;
    case EV_UPDATING_FILE:
    case EV_ADDING_FILE:
    case EV_DELETING_FILE:
    case EV_RECOVERING_FILE:
        ShowFileStatus(state, code, text);
        break;
    case EV_FILE_PROGRESS:
        ShowProgress(state, &state->fileView, argument);
        break;
    case EV_TOTAL_PROGRESS:
        ShowProgress(state, &state->totalView, argument);
        break;
    case EV_SET_CAPTION:
        SetWindowText932(dialog, text);
        break;
    default:
        break;
    }
}

// The run has done its end-of-run work: Close is offered, or after success in automatic mode the
// dialog closes by itself.
static void ShowRunEnded(void* context, EventCode final)
{
    ProgressDialogState* state = (ProgressDialogState*)context;
    KillTimer(state->dialog, RUN_TIMER);
    ShowLogNow(state);
    SetButtonState(state->dialog, kCloseText, TRUE);
    if (final == EV_DONE && state->run->unattended) EndDialog(state->dialog, 1);
}

static void FindRunControls(ProgressDialogState* state)
{
    HWND dialog = state->dialog;
    LogViewInit(&state->log, GetDlgItem(dialog, IDC_LOG), &state->drawing);
    state->status = GetDlgItem(dialog, IDC_STATUS);
    state->fileView = {GetDlgItem(dialog, IDC_FILE_PERCENT), GetDlgItem(dialog, IDC_FILE_PROGRESS), 0, 0};
    state->totalView = {GetDlgItem(dialog, IDC_TOTAL_PERCENT), GetDlgItem(dialog, IDC_TOTAL_PROGRESS), 0, 0};
}

static void StartRun(ProgressDialogState* state)
{
    HWND dialog = state->dialog;
    // Without a timer of its own the dialog could not empty a queue: the run then delivers everything.
    BOOL drains = SetTimer(dialog, RUN_TIMER, DEFERRED_DRAWING_MS, NULL) != 0;
    RunTransport transport = {SendToDialog, PostToDialog, drains, dialog};
    RunView view = {ShowLine, ShowEvent, ShowRunEnded, state};
    WorkerPrompts prompts = {ConfirmInBox, AskPasswordInDialog, AskFolderInDialog, ShowDocumentInDialog, dialog};
    RunBegin(state->run, &transport, &view, &prompts);
    if (!RunStartWorker(state->run, state->worker)) {
        // Nothing was touched, so there is nothing to clean up; Close is the only way left.
        KillTimer(dialog, RUN_TIMER);
        EnableWindow(GetDlgItem(dialog, IDC_DELETE_BACKUPS), FALSE);
        SetButtonState(dialog, kCloseText, TRUE);
        return;
    }
    SetItemText932(dialog, IDCANCEL, kCancelText);
}

static void OnInitDialog(ProgressDialogState* state)
{
    HWND dialog = state->dialog;
    char caption[64];
    wsprintfA(caption, "%s ver.%d.%02d", ZEV_PRODUCT_NAME, 1, 10);
    SetWindowText932(dialog, caption);
    FindRunControls(state);
    ApplyViewTextFormat(GetDlgItem(dialog, IDC_LOG), SCF_ALL);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    CentreDialog(dialog);
    CheckDlgButton(dialog, IDC_DELETE_BACKUPS, BST_CHECKED);
    SetItemText932(dialog, IDC_STATUS, "差分ファイルを確認しています...");
    SendDlgItemMessageA(dialog, IDC_FILE_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    SendDlgItemMessageA(dialog, IDC_TOTAL_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    SetItemText932(dialog, IDC_FILE_PERCENT, "0.0%");
    SetItemText932(dialog, IDC_TOTAL_PERCENT, "0.0%");
    state->run->app->dialog = dialog;
    StartRun(state);
    if (state->run->unattended) EnableWindow(GetDlgItem(dialog, IDC_DELETE_BACKUPS), FALSE);
}

static void OnCancelOrClose(ProgressDialogState* state)
{
    HWND dialog = state->dialog;
    // Escape and the caption's close box arrive here too; they count only while the button
    // itself could be pressed.
    if (!IsWindowEnabled(GetDlgItem(dialog, IDCANCEL))) return;
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    if (RunIsWorking(state->run)) {
        RunRequestCancel(state->run);
        return;
    }
    if (IsDeleteBackupsChosen(dialog)) RunDeleteBackups(state->run);
    EndDialog(dialog, 1);
}

static INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        ProgressDialogState* state = (ProgressDialogState*)lParam;
        state->dialog = dialog;
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        OnInitDialog(state);
        return TRUE;
    }
    ProgressDialogState* state = (ProgressDialogState*)GetWindowLongPtrA(dialog, DWLP_USER);
    if (state == NULL) return FALSE;
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(wParam) != 0 || LOWORD(wParam) != IDCANCEL) return FALSE;
        // Whatever the worker reported before the click is logged before the click's own line.
        RunDrainEvents(state->run);
        OnCancelOrClose(state);
        return TRUE;
    case WM_APPLY_EVENT:
        RunHandleEvent(state->run, (EventCode)wParam, lParam);
        return TRUE;
    case WM_DRAIN_EVENTS:
        RunDrainEvents(state->run);
        return TRUE;
    case WM_TIMER:
        if (wParam != DEFERRED_DRAWING_TIMER && wParam != RUN_TIMER) return FALSE;
        ShowLogNow(state);
        return TRUE;
    case WM_SHOW_LOG:
        ShowLogNow(state);
        return TRUE;
    default:
        return FALSE;
    }
}
