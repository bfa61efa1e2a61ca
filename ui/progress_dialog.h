// The updater's main window: starts the worker, shows its events, rolls back or cleans up.
#ifndef ZEV_PROGRESS_DIALOG_H
#define ZEV_PROGRESS_DIALOG_H

#include <windows.h>

#include "app/apply_worker.h"

// The message that carries a worker event to the dialog: wParam the EventCode, lParam its argument.
#define WM_APPLY_EVENT (WM_USER + 1000)
// Sent by the worker's questions before they are asked: every line logged so far is put in view.
#define WM_SHOW_LOG (WM_USER + 1001)
// Posted by the worker when it puts an event in an empty queue (ui/event_queue.h).
#define WM_DRAIN_EVENTS (WM_USER + 1002)

// Runs the dialog modally; when it opens it starts worker (ApplyWorker in the updater) on a thread
// of its own, reporting to the dialog and asking through the dialog's own small dialogs.
INT_PTR RunProgressDialog(WorkerRoutine worker);
INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
