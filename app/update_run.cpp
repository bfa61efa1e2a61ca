#include "app/update_run.h"

#include <process.h>

#include "app/exit_codes.h"
#include "app/lifecycle.h"
#include "engine/rollback.h"
#include "support/message_texts.h"
#include "support/path_text.h"
#include "support/restore_journal.h"

// The worker posts its final event as its last act, so it ends soon after; a worker that hangs
// is given up on rather than keeping the run from ending.
#define WORKER_WAIT_MS 30000

void RunInit(UpdateRun* run, AppState* app, const WCHAR* logPath)
{
    ZeroMemory(run, sizeof(*run));
    run->app = app;
    run->log.file = INVALID_HANDLE_VALUE;
    run->hasLog = logPath != NULL;
    if (run->hasLog) RunLogOpen(&run->log, logPath);
    EventQueueInit(&run->queue);
}

// ---- The worker's side: its thread.

static BOOL IsFinalEvent(EventCode code)
{
    return code == EV_DONE || code == EV_FAILED || code == EV_CANCELLED || code == EV_TARGET_RUNNING;
}

static BOOL IsFileStart(EventCode code)
{
    return code == EV_UPDATING_FILE || code == EV_ADDING_FILE || code == EV_DELETING_FILE;
}

static void Deliver(UpdateRun* run, EventCode code, intptr_t argument)
{
    run->transport.deliver(run->transport.context, code, argument);
}

// Into the queue when the front end has one and there is room, else delivered.
static void Queue(UpdateRun* run, EventCode code, intptr_t argument)
{
    if (run->transport.drains && EventQueuePush(&run->queue, code, argument)) return;
    Deliver(run, code, argument);
}

static void FlushHeldProgress(UpdateRun* run)
{
    if (!run->held.present) return;
    run->held.present = FALSE;
    Queue(run, run->held.code, (intptr_t)run->held.permille);
}

static void OfferProgress(UpdateRun* run, EventCode code, uint32_t permille)
{
    if (run->held.present && run->held.code != code) FlushHeldProgress(run);
    ProgressFilter* filter = code == EV_FILE_PROGRESS ? &run->fileProgress : &run->totalProgress;
    BOOL first = !filter->hasShown;
    uint32_t now = run->clock != NULL ? run->clock() : GetTickCount();
    if (PassProgress(filter, permille, now)) {
        run->held.present = FALSE;
        if (first && code == EV_FILE_PROGRESS) Deliver(run, code, (intptr_t)permille);
        else Queue(run, code, (intptr_t)permille);
        return;
    }
    // Only a value the front end does not show yet is worth keeping.
    run->held.code = code;
    run->held.permille = permille;
    run->held.present = permille != filter->shown;
}

static void OfferEvent(void* context, EventCode code, intptr_t argument)
{
    UpdateRun* run = (UpdateRun*)context;
    if (code == EV_FILE_PROGRESS || code == EV_TOTAL_PROGRESS) {
        OfferProgress(run, code, (uint32_t)argument);
        return;
    }
    FlushHeldProgress(run);
    // A file's status puts its bar back at 0, so its first value is always shown.
    if (IsFileStart(code)) ResetProgressFilter(&run->fileProgress);
    if (IsFileEvent(code)) Queue(run, code, argument);
    else Deliver(run, code, argument);
}

static void OfferFinalEvent(void* context, EventCode code, intptr_t argument)
{
    UpdateRun* run = (UpdateRun*)context;
    FlushHeldProgress(run);
    run->transport.post(run->transport.context, code, argument);
}

void RunBegin(UpdateRun* run, const RunTransport* transport, const RunView* view, const WorkerPrompts* prompts)
{
    run->transport = *transport;
    run->view = *view;
    run->prompts = *prompts;
    run->events = {OfferEvent, OfferFinalEvent, run};
    run->setup = {run->app, &run->events, &run->prompts};
    ResetProgressFilter(&run->fileProgress);
    ResetProgressFilter(&run->totalProgress);
    run->held.present = FALSE;
    run->unattended = run->app->autoMode == 1;
    SetCancelRequested(run->app, 0);
    RunLogLineWithText(run, LOG_OPENING_FORMAT, run->app->modulePath);
}

BOOL RunStartWorker(UpdateRun* run, WorkerRoutine worker)
{
    AppState* app = run->app;
    unsigned threadId = 0;
    uintptr_t thread = _beginthreadex(NULL, 0, worker, &run->setup, 0, &threadId);
    app->workerThreadId = threadId;
    if (thread == 0) {
        app->workerThread = INVALID_HANDLE_VALUE;
        RunLogLine(run, "[エラー] 差分ファイル適用スレッドの起動に失敗しました.\r\n");
        return FALSE;
    }
    app->workerThread = (HANDLE)thread;
    return TRUE;
}

BOOL RunIsWorking(const UpdateRun* run)
{
    return run->app->workerThread != INVALID_HANDLE_VALUE;
}

static void WaitForWorkerEnd(UpdateRun* run)
{
    AppState* app = run->app;
    if (app->workerThread == INVALID_HANDLE_VALUE) return;
    WaitForSingleObject(app->workerThread, WORKER_WAIT_MS);
    CloseHandle(app->workerThread);
    app->workerThread = INVALID_HANDLE_VALUE;
    app->workerThreadId = 0;
}

// ---- The front end's side: its thread.

void RunLogLine(UpdateRun* run, const char* text)
{
    RunLogWrite(&run->log, text);
    if (run->view.showLine != NULL) run->view.showLine(run->view.context, text);
}

void RunLogLineWithText(UpdateRun* run, const char* format, const char* argument)
{
    char text[LOG_TEXT_SIZE];
    FormatWithText(text, sizeof(text), format, argument);
    RunLogLine(run, text);
}

void RunRequestCancel(UpdateRun* run)
{
    RunLogLine(run, "差分ファイルの適用を中止しています...\r\n");
    SetCancelRequested(run->app, 1);
}

void RunDeleteBackups(UpdateRun* run)
{
    AppState* app = run->app;
    FolderPath folder = TargetFolderOf(app);
    DeleteBackupFiles(app->journal, &folder, app->oldVersion);
}

// After a failure, a cancel or a running product the folder is put back; after success an
// unattended run deletes the backups.
static void FinishRun(UpdateRun* run, EventCode final)
{
    AppState* app = run->app;
    if (final != EV_DONE && JournalCount(app->journal) >= 1) {
        RunLogLine(run, LOG_ROLLBACK_BEGIN);
        FolderPath folder = TargetFolderOf(app);
        RollBackFiles(app->journal, &folder, app->oldVersion);
        RunLogLine(run, LOG_ROLLBACK_END);
    }
    // Rolled back, the run needs its journal no longer (a successful one removed it at its last step).
    RemoveRunJournal(app);
    WaitForWorkerEnd(run);
    if (final == EV_DONE && run->unattended) RunDeleteBackups(run);
    if (run->view.ended != NULL) run->view.ended(run->view.context, final);
}

// A file of the target folder could not be opened, read, renamed or written because the system
// refused the rights: the user is told what would let the update through.
static BOOL NeedsAdministrator(const AppState* app, EventCode code, intptr_t argument)
{
    if (code != EV_FAILED || app->systemError != ERROR_ACCESS_DENIED) return FALSE;
    ResultCode result = (ResultCode)argument;
    return result == ERR_OLD_OPEN || result == ERR_OLD_READ || result == ERR_RENAME || result == ERR_NEW_OPEN ||
           result == ERR_WRITE;
}

static void HandleEvent(UpdateRun* run, EventCode code, intptr_t argument)
{
    const AppState* app = run->app;
    char text[LOG_TEXT_SIZE];
    const RunNames names = {app->title, app->oldVersion, app->targetFolder};
    if (EventLogText(code, argument, &names, text, sizeof(text))) RunLogLine(run, text);
    if (NeedsAdministrator(app, code, argument)) RunLogLine(run, LOG_NEEDS_ADMINISTRATOR);
    if (run->view.showEvent != NULL) run->view.showEvent(run->view.context, code, argument);
    if (IsFinalEvent(code)) FinishRun(run, code);
}

void RunDrainEvents(UpdateRun* run)
{
    QueuedEvent event;
    while (EventQueuePop(&run->queue, &event))
        HandleEvent(run, event.code, event.hasText ? (intptr_t)event.text : event.argument);
}

void RunHandleEvent(UpdateRun* run, EventCode code, intptr_t argument)
{
    RunDrainEvents(run);
    HandleEvent(run, code, argument);
}

int RunEnd(UpdateRun* run, BOOL quiet)
{
    int outcome = ExitCodeOf(run->app->result);
    BOOL logWritten = !run->hasLog || RunLogClose(&run->log, outcome);
    // A worker given up on may still use the queue; the process ends soon anyway.
    if (!RunIsWorking(run)) EventQueueEnd(&run->queue);
    return quiet ? QuietExitCode(outcome, logWritten) : 0;
}
