// The messages the progress dialog receives from the run's worker thread (app/update_run.h).
#ifndef ZEV_PROGRESS_MESSAGES_H
#define ZEV_PROGRESS_MESSAGES_H

#include <windows.h>

// An event delivered or posted to the dialog: wParam the EventCode, lParam its argument.
#define WM_APPLY_EVENT (WM_USER + 1000)
// Sent by the worker's questions before they are asked: every line logged so far is put in view.
#define WM_SHOW_LOG (WM_USER + 1001)
// Posted when the run puts an event in its empty queue.
#define WM_DRAIN_EVENTS (WM_USER + 1002)

#endif
