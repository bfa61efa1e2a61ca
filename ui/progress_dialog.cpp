#include "ui/progress_dialog.h"

#include <process.h>
#include <commctrl.h>
#include <mmsystem.h>
#include <richedit.h>

#include "app/apply_worker.h"
#include "engine/rollback.h"
#include "support/path_text.h"
#include "support/restore_journal.h"
#include "ui/dialog_common.h"
#include "ui/progress_text.h"
#include "ui/resource_ids.h"

#define WORKER_WAIT_MS 30000

static const char kCancelText[] = "キャンセル(&C)";
static const char kCloseText[] = "閉じる(&C)";

INT_PTR RunProgressDialog(void)
{
    // Dialog 102 holds two progress bars: their class must exist before the dialog is created.
    InitCommonControls();
    return DialogBoxParamA(g_app.instance, MAKEINTRESOURCEA(IDD_PROGRESS), GetDesktopWindow(), ProgressDlgProc, 0);
}

void AppendLog(HWND dialog, const char* text)
{
    HWND log = GetDlgItem(dialog, IDC_LOG);
    // Drawn once when the dialog is next idle, not at every step: an update of a thousand files
    // appends two thousand lines, and drawing each step made the log cost most of the run.
    SendMessageA(log, WM_SETREDRAW, FALSE, 0);
    LRESULT lineCount = SendMessageA(log, EM_GETLINECOUNT, 0, 0);
    LRESULT end = SendMessageA(log, EM_LINEINDEX, (WPARAM)lineCount, 0);
    SendMessageA(log, EM_SETSEL, (WPARAM)end, end);
    ApplyViewTextFormat(log, SCF_SELECTION);
    SendMessageA(log, EM_REPLACESEL, 0, (LPARAM)text);
    SendMessageA(log, WM_VSCROLL, SB_PAGEDOWN, 0);
    SendMessageA(log, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(log, NULL, NULL, RDW_INVALIDATE | RDW_FRAME);
}

static void AppendLogWithText(HWND dialog, const char* format, const char* argument)
{
    char text[LOG_TEXT_SIZE];
    FormatWithText(text, sizeof(text), format, argument);
    AppendLog(dialog, text);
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

static void StartWorker(HWND dialog)
{
    unsigned threadId = 0;
    uintptr_t thread = _beginthreadex(NULL, 0, ApplyWorker, &g_app, 0, &threadId);
    g_app.workerThreadId = threadId;
    if (thread == 0) {
        AppendLog(dialog, "[エラー] 差分ファイル適用スレッドの起動に失敗しました.\r\n");
        g_app.workerThread = INVALID_HANDLE_VALUE;
        // Nothing was touched, so there is nothing to clean up; Close is the only way left.
        EnableWindow(GetDlgItem(dialog, IDC_DELETE_BACKUPS), FALSE);
        SetButtonState(dialog, kCloseText, TRUE);
        return;
    }
    g_app.workerThread = (HANDLE)thread;
    SetDlgItemTextA(dialog, IDCANCEL, kCancelText);
}

static void OnInitDialog(HWND dialog)
{
    char caption[64];
    wsprintfA(caption, "%s ver.%d.%02d", ZEV_PRODUCT_NAME, 1, 10);
    SetWindowTextA(dialog, caption);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    CentreDialog(dialog);
    AppendLogWithText(dialog, "差分ファイル [%s]\r\n", g_app.modulePath);
    CheckDlgButton(dialog, IDC_DELETE_BACKUPS, BST_CHECKED);
    SetDlgItemTextA(dialog, IDC_STATUS, "差分ファイルを確認しています...");
    SendDlgItemMessageA(dialog, IDC_FILE_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    SendDlgItemMessageA(dialog, IDC_TOTAL_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    SetDlgItemTextA(dialog, IDC_FILE_PERCENT, "0.0%");
    SetDlgItemTextA(dialog, IDC_TOTAL_PERCENT, "0.0%");
    g_app.dialog = dialog;
    SetCancelRequested(&g_app, 0);
    StartWorker(dialog);
    if (g_app.autoMode == 1) EnableWindow(GetDlgItem(dialog, IDC_DELETE_BACKUPS), FALSE);
}

static void ShowFileStatus(HWND dialog, const char* logFormat, const char* statusFormat, const char* path)
{
    AppendLogWithText(dialog, logFormat, path);
    char status[LOG_TEXT_SIZE];
    FormatWithText(status, sizeof(status), statusFormat, FindFileName(path != NULL ? path : ""));
    SetDlgItemTextA(dialog, IDC_STATUS, status);
    SendDlgItemMessageA(dialog, IDC_FILE_PROGRESS, PBM_SETPOS, 0, 0);
}

// A record of many small operations sends thousands of values a second, most of them equal to
// the one shown; only a change is drawn, since each redraw costs far more than the comparison.
static void ShowProgress(HWND dialog, int labelId, int barId, LPARAM perMille)
{
    char text[PERCENT_TEXT_SIZE];
    char shown[PERCENT_TEXT_SIZE];
    FormatPercent(text, (DWORD)perMille);
    GetDlgItemTextA(dialog, labelId, shown, sizeof(shown));
    if (lstrcmpA(text, shown) != 0) SetDlgItemTextA(dialog, labelId, text);
    if (SendDlgItemMessageA(dialog, barId, PBM_GETPOS, 0, 0) != perMille)
        SendDlgItemMessageA(dialog, barId, PBM_SETPOS, (WPARAM)perMille, 0);
}

static void LogFailure(HWND dialog, DWORD code)
{
    const char* lines = FailureText(code);
    if (lines != NULL) AppendLogWithText(dialog, lines, g_app.title);
    AppendLog(dialog, "差分ファイルの適用中にエラーが発生しました.\r\n");
}

// The worker posts its final event as its last act, so it ends soon after; a worker that hangs
// is given up on after 30 seconds rather than keeping the dialog from closing.
static void WaitForWorkerEnd(void)
{
    if (g_app.workerThread == INVALID_HANDLE_VALUE) return;
    DWORD start = timeGetTime();
    while (WaitForSingleObject(g_app.workerThread, 0) != WAIT_OBJECT_0) {
        if (timeGetTime() - start >= WORKER_WAIT_MS) break;
    }
    CloseHandle(g_app.workerThread);
    g_app.workerThread = INVALID_HANDLE_VALUE;
    g_app.workerThreadId = 0;
}

static void EndOfRun(HWND dialog, UINT code)
{
    if (code != EV_DONE) {
        EnableWindow(GetDlgItem(dialog, IDC_DELETE_BACKUPS), FALSE);
        if (JournalCount(g_app.journal) >= 1) {
            AppendLog(dialog, "作業途中のファイルを元に戻しています...\r\n");
            RollBackFiles();
            AppendLog(dialog, "作業途中のファイルを元に戻しました.\r\n");
        }
    }
    WaitForWorkerEnd();
    SetButtonState(dialog, kCloseText, TRUE);
    if (code == EV_DONE && g_app.autoMode == 1) {
        if (SendDlgItemMessageA(dialog, IDC_DELETE_BACKUPS, BM_GETCHECK, 0, 0) == BST_CHECKED) DeleteBackupFiles();
        EndDialog(dialog, 1);
    }
}

static void OnApplyEvent(HWND dialog, UINT code, LPARAM argument)
{
    const char* text = (const char*)argument;
    switch (code) {
    case EV_DONE:
        AppendLog(dialog, "差分ファイルの適用が終了しました.\r\n");
        EndOfRun(dialog, code);
        break;
    case EV_FAILED:
        LogFailure(dialog, (DWORD)argument);
        EndOfRun(dialog, code);
        break;
    case EV_CANCELLED:
        AppendLog(dialog, "差分ファイルの適用がキャンセルされました.\r\n");
        EndOfRun(dialog, code);
        break;
    case EV_TARGET_RUNNING:
        AppendLogWithText(dialog, "「%s」が動作中のため差分ファイルの適用を中止します.\r\n", g_app.title);
        EndOfRun(dialog, code);
        break;
    case EV_READING_INFO:
        AppendLog(dialog, "差分ファイルの情報を取得しています...\r\n");
        EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);
        break;
    case EV_SET_TITLE:
        SetDlgItemTextA(dialog, IDC_TITLE, text);
        break;
    case EV_SHOW_COPYRIGHT:
        SetDlgItemTextA(dialog, IDC_COPYRIGHT, g_app.copyright);
        break;
    case EV_VERIFY_MD5_BEGIN:
        AppendLog(dialog, "旧バージョンのファイルを確認しています[MD5チェックサム]...\r\n");
        break;
    case EV_VERIFY_DATE_BEGIN:
        AppendLog(dialog, "旧バージョンのファイルを確認しています[ファイル日付とサイズ]...\r\n");
        break;
    case EV_VERIFY_MD5_FILE:
        AppendLogWithText(dialog, "　　--> [%s] MD5チェックサムを計算中...\r\n", text);
        break;
    case EV_VERIFY_DATE_FILE:
        AppendLogWithText(dialog, "　　--> [%s] ファイル日付とサイズ取得中...\r\n", text);
        break;
    case EV_TARGET_FOLDER:
        AppendLogWithText(dialog, "差分を適用するフォルダ [%s]\r\n", g_app.targetFolder);
        break;
    case EV_UPDATING_FILE:
        ShowFileStatus(dialog, "[%s] 更新中です...\r\n", "%s を更新しています...", text);
        break;
    case EV_ADDING_FILE:
        ShowFileStatus(dialog, "[%s] 新規に追加中です...\r\n", "%s を新規に追加しています...", text);
        break;
    case EV_DELETING_FILE:
        ShowFileStatus(dialog, "[%s] 削除中です...\r\n", "%s を削除しています...", text);
        break;
    case EV_FILE_PROGRESS:
        ShowProgress(dialog, IDC_FILE_PERCENT, IDC_FILE_PROGRESS, argument);
        break;
    case EV_TOTAL_PROGRESS:
        ShowProgress(dialog, IDC_TOTAL_PERCENT, IDC_TOTAL_PROGRESS, argument);
        break;
    case EV_CHECKING_INTEGRITY:
        AppendLog(dialog, "差分ファイルの整合性をチェックしています...\r\n");
        break;
    case EV_CHECKING_RUNNING:
        AppendLogWithText(dialog,
                          "「%s」が起動しているかチェックしています. 起動している場合はここで終了してください...\r\n",
                          text);
        break;
    case EV_SET_CAPTION:
        SetWindowTextA(dialog, text);
        break;
    default:
        break;
    }
}

static void OnCancelOrClose(HWND dialog)
{
    // Escape and the caption's close box arrive here too; they count only while the button
    // itself could be pressed.
    if (!IsWindowEnabled(GetDlgItem(dialog, IDCANCEL))) return;
    if (g_app.workerThread != INVALID_HANDLE_VALUE) {
        EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
        AppendLog(dialog, "差分ファイルの適用を中止しています...\r\n");
        SetCancelRequested(&g_app, 1);
        return;
    }
    if (IsDeleteBackupsChosen(dialog)) DeleteBackupFiles();
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    EndDialog(dialog, 1);
}

INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(dialog);
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wParam) != 0 || LOWORD(wParam) != IDCANCEL) return FALSE;
        OnCancelOrClose(dialog);
        return TRUE;
    case WM_APPLY_EVENT:
        OnApplyEvent(dialog, (UINT)wParam, lParam);
        return TRUE;
    default:
        return FALSE;
    }
}
