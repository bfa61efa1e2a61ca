// The log the progress dialog shows. Lines reach the view in batches: a run of many small files
// logs two lines a file, and each append to the view (a selection, a replacement, a scroll, a
// layout) costs far more than the text. Queued lines go into the view when the dialog's drawing
// timer fires, before the dialog shows or asks anything else, and when the run ends, so the user
// never waits more than a drawing interval for a line and sees every line before any question.
#ifndef ZEV_LOG_VIEW_H
#define ZEV_LOG_VIEW_H

#include <windows.h>

#include "ui/deferred_drawing.h"

#define LOG_VIEW_QUEUE_SIZE (32u << 10)
// The characters the view holds: as many as a rich edit control can. Its default (32,767) is
// reached at a few hundred files, and text beyond a control's limit is cut away as it is added.
#define LOG_VIEW_TEXT_LIMIT 0x7FFFFFFE

struct LogView {
    HWND view;
    DeferredDrawing* drawing;  // the dialog's
    DWORD queued;              // bytes in the queue, its terminating zero not counted
    char queue[LOG_VIEW_QUEUE_SIZE];
};

// The view of a dialog that has just opened, drawn through drawing; the queue starts empty and
// the view's text limit is raised to LOG_VIEW_TEXT_LIMIT.
void LogViewInit(LogView* log, HWND view, DeferredDrawing* drawing);
// Queues text (whole lines, each ending in CR LF) for the view.
void LogViewAppend(LogView* log, const char* text);
// Puts the queued text at the end of the view and scrolls to it.
void LogViewFlush(LogView* log);

#endif
