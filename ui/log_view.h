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
// The characters the view may hold: as many as a rich edit control can. Its default (32,767) is
// reached at a few hundred files, and text beyond a control's limit is cut away as it is added:
// the newest lines, which tell how the run ended, would be lost.
#define LOG_VIEW_TEXT_LIMIT 0x7FFFFFFE
// The view keeps the latest lines only. A rich edit control's memory grows with every line it
// holds (by kilobytes a line on some systems), and a run of 100,000 files logs 200,000 lines:
// held whole, they exhausted a 32-bit process. Once this much text has been put in since the
// view last lost lines, the older half of its lines goes.
#define LOG_VIEW_TRIM_AT (256u << 10)
// How many rows past the middle the cut may move to find the start of a whole line.
#define LOG_VIEW_TRIM_ROWS 64

struct LogView {
    HWND view;
    DeferredDrawing* drawing;  // the dialog's
    DWORD queued;              // bytes in the queue, its terminating zero not counted
    DWORD added;               // bytes put in since the view last lost lines
    char queue[LOG_VIEW_QUEUE_SIZE];
};

// The view of a dialog that has just opened, drawn through drawing; the queue starts empty and
// the view's text limit is raised to LOG_VIEW_TEXT_LIMIT.
void LogViewInit(LogView* log, HWND view, DeferredDrawing* drawing);
// Queues text (whole lines, each ending in CR LF) for the view.
void LogViewAppend(LogView* log, const char* text);
// Puts the queued text at the end of the view and scrolls to it; the view's oldest lines go when
// it has grown by LOG_VIEW_TRIM_AT.
void LogViewFlush(LogView* log);

#endif
