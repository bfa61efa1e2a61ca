// One run of the update, whichever front end shows it (the progress dialog or a quiet run): the
// order in which the worker's events reach the front end, the thinning of its progress, the log
// (the view's lines and the /log file), and the end of the run: the rollback after a failure, the
// deletion of the backups, the result and its exit code.
//
// The worker reports to the run's sink on its own thread. Progress values come far more often than
// anyone can read them: a value passes when the progress filter lets it through
// (support/progress_filter.h), and the latest value held back is delivered before any other event
// and before the final one, so that the bars always end where the run ended. A file's first
// progress is delivered and waited for (the worker never runs more than a file ahead of the front
// end, and the end-to-end tests' hold hook acts as the dialog handles it); the file events, the
// other progress values and the total progress are queued (app/event_queue.h) and the front end
// empties the queue at its drawing pace, so that nothing wakes it for them. Everything else is
// delivered and waited for, after what is queued.
#ifndef ZEV_UPDATE_RUN_H
#define ZEV_UPDATE_RUN_H

#include "app/app_state.h"
#include "app/apply_worker.h"
#include "app/event_queue.h"
#include "app/log_file.h"
#include "support/progress_filter.h"

// Room for any log line of a run: the longest failure's lines, or a line around a path.
#define LOG_TEXT_SIZE 1024

// How the worker's events reach the front end's thread; called on the worker's thread.
struct RunTransport {
    // Has the front end call RunHandleEvent and returns once it has.
    void (*deliver)(void* context, EventCode code, intptr_t argument);
    // The final event: has the front end call RunHandleEvent later, without waiting.
    void (*post)(void* context, EventCode code, intptr_t argument);
    // The front end calls RunDrainEvents by itself at least every drawing interval, and the run
    // queues what it can; FALSE when the front end runs on the worker's thread, which then
    // delivers every event.
    BOOL drains;
    void* context;
};

// How the front end shows the run; called on the front end's thread, in the run's order.
struct RunView {
    void (*showLine)(void* context, const char* text);  // a line of the log, CR LF included
    void (*showEvent)(void* context, EventCode code, intptr_t argument);  // after the event's lines
    void (*ended)(void* context, EventCode final);  // once the end-of-run work is done
    void* context;
};

// A progress value the filter held back, kept until it can be delivered.
struct HeldProgress {
    EventCode code;
    uint32_t permille;
    BOOL present;
};

struct UpdateRun {
    AppState* app;
    RunLog log;
    BOOL hasLog;      // a log file was asked for (/log=)
    BOOL unattended;  // the backups go after success without asking (automatic mode, quiet runs)
    // Milliseconds for pacing progress; null for GetTickCount.
    uint32_t (*clock)(void);
    RunTransport transport;
    RunView view;
    EventSink events;  // what the worker reports to: the run itself
    WorkerPrompts prompts;
    WorkerSetup setup;
    ProgressFilter fileProgress;
    ProgressFilter totalProgress;
    HeldProgress held;
    EventQueue queue;
};

// Readies a run over app; opens the log file at logPath unless it is null.
void RunInit(UpdateRun* run, AppState* app, const WCHAR* logPath);
// Logs the opening line and readies the run for a worker reporting through transport to view and
// asking through prompts (kept in the run); run->setup is then what the worker is handed. The run
// is unattended in automatic mode; a quiet run makes it so afterwards.
void RunBegin(UpdateRun* run, const RunTransport* transport, const RunView* view, const WorkerPrompts* prompts);
// Starts worker on a thread of its own. FALSE, with its line logged, when no thread could be had.
BOOL RunStartWorker(UpdateRun* run, WorkerRoutine worker);
// Whether a worker thread is still to be waited for.
BOOL RunIsWorking(const UpdateRun* run);

// On the front end's thread: handles what is queued, then the event delivered or posted.
void RunHandleEvent(UpdateRun* run, EventCode code, intptr_t argument);
// On the front end's thread: handles what is queued.
void RunDrainEvents(UpdateRun* run);

// A line of the run's own (not a worker event's), to the log file and the view.
void RunLogLine(UpdateRun* run, const char* text);
// format with its one %s replaced by argument.
void RunLogLineWithText(UpdateRun* run, const char* format, const char* argument);
// The user's Cancel while the worker runs: its line, then the request the worker reads.
void RunRequestCancel(UpdateRun* run);
// After success, when the user chose to (an unattended run has done it already).
void RunDeleteBackups(UpdateRun* run);

// Writes the log's last line and closes it; returns what the process returns: a quiet run's exit
// code, 0 for any other run.
int RunEnd(UpdateRun* run, BOOL quiet);

#endif
