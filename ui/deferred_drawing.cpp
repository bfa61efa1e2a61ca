/*
 * Holds back the drawing of a dialog's fast-changing controls until the dialog's timer fires:
 * DeferDrawing turns a control's redraw off, lists it and arms the parent's timer, and
 * DrawDeferred stops the timer, turns redraw back on, repaints every listed control and empties
 * the list.
 */
#include "ui/deferred_drawing.h"

static BOOL IsDeferred(const DeferredDrawing* drawing, HWND control)
{
    for (int i = 0; i < drawing->count; ++i)
        if (drawing->controls[i] == control) return TRUE;
    return FALSE;
}

BOOL DeferDrawing(DeferredDrawing* drawing, HWND control)
{
    if (control == NULL) return FALSE;
    if (IsDeferred(drawing, control)) return TRUE;
    if (drawing->count == DEFERRED_CONTROLS_MAX) return FALSE;
    // SetTimer with the same id replaces the running timer, so each newly listed control restarts
    // the wait.
    if (SetTimer(GetParent(control), DEFERRED_DRAWING_TIMER, DEFERRED_DRAWING_MS, NULL) == 0) return FALSE;
    SendMessageA(control, WM_SETREDRAW, FALSE, 0);
    drawing->controls[drawing->count++] = control;
    return TRUE;
}

void DrawDeferred(DeferredDrawing* drawing, HWND dialog)
{
    KillTimer(dialog, DEFERRED_DRAWING_TIMER);
    for (int i = 0; i < drawing->count; ++i) {
        SendMessageA(drawing->controls[i], WM_SETREDRAW, TRUE, 0);
        RedrawWindow(drawing->controls[i], NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
    }
    drawing->count = 0;
}
