// Controls whose drawing waits for a timer while their contents change faster than anyone can
// read them: a run of many small files changes the log, the status line and the progress at
// every file, and drawing each change costs far more than making it. What a control holds (its
// text, position, lines) changes at once; only the drawing follows, at most every
// DEFERRED_DRAWING_MS.
#ifndef ZEV_DEFERRED_DRAWING_H
#define ZEV_DEFERRED_DRAWING_H

#include <windows.h>

#define DEFERRED_DRAWING_TIMER 1
#define DEFERRED_DRAWING_MS 200
// The progress dialog changes six controls while it runs.
#define DEFERRED_CONTROLS_MAX 8

// The controls of one dialog waiting to be drawn; zeroed, none is.
struct DeferredDrawing {
    HWND controls[DEFERRED_CONTROLS_MAX];
    int count;
};

// Called before a control of a dialog changes; the dialog's timer draws it. FALSE when no timer
// can be had: the control is then drawn at once, as it would be without this.
BOOL DeferDrawing(DeferredDrawing* drawing, HWND control);
// Draws every deferred control now: on DEFERRED_DRAWING_TIMER, and when the run has ended.
void DrawDeferred(DeferredDrawing* drawing, HWND dialog);

#endif
