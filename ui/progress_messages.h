// The messages the progress dialog receives from the run's worker thread (app/update_run.h).
#ifndef ZEV_PROGRESS_MESSAGES_H
#define ZEV_PROGRESS_MESSAGES_H

#include <windows.h>

// An event delivered or posted to the dialog: wParam the EventCode, lParam its argument.
#define WM_APPLY_EVENT (WM_USER + 1000)
// Sent by the worker's questions before they are asked: every line logged so far is put in view.
#define WM_SHOW_LOG (WM_USER + 1001)
// Has the dialog handle every event the run has queued (it does so by itself at RUN_TIMER).
#define WM_DRAIN_EVENTS (WM_USER + 1002)
// The dialog's timer while the worker runs: it empties the run's queue and draws what changed.
#define RUN_TIMER 2

#endif
