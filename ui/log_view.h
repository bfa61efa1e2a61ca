// The log the progress dialog shows. Lines reach the view in batches: a run of many small files
// logs two lines a file, and each append to the view (a selection, a replacement, a scroll, a
// layout) costs far more than the text. Queued lines go into the view when the dialog's drawing
// timer fires, before the dialog shows or asks anything else, and when the run ends, so the user
// never waits more than a drawing interval for a line and sees every line before any question.
#ifndef ZEV_LOG_VIEW_H
#define ZEV_LOG_VIEW_H

#include <windows.h>

#define LOG_VIEW_QUEUE_SIZE (32u << 10)

// The view of a dialog that has just opened; the queue starts empty.
void LogViewInit(HWND view);
// Queues text (whole lines, each ending in CR LF) for the view.
void LogViewAppend(const char* text);
// Puts the queued text at the end of the view and scrolls to it.
void LogViewFlush(void);

#endif
