#include "ui/deferred_drawing.h"

// The progress dialog changes six controls while it runs.
#define DEFERRED_CONTROLS_MAX 8

static HWND s_deferred[DEFERRED_CONTROLS_MAX];
static int s_deferredCount;

void ResetDeferredDrawing(void)
{
    s_deferredCount = 0;
}

static BOOL IsDeferred(HWND control)
{
    for (int i = 0; i < s_deferredCount; ++i)
        if (s_deferred[i] == control) return TRUE;
    return FALSE;
}

BOOL DeferDrawing(HWND control)
{
    if (control == NULL) return FALSE;
    if (IsDeferred(control)) return TRUE;
    if (s_deferredCount == DEFERRED_CONTROLS_MAX) return FALSE;
    if (SetTimer(GetParent(control), DEFERRED_DRAWING_TIMER, DEFERRED_DRAWING_MS, NULL) == 0) return FALSE;
    SendMessageA(control, WM_SETREDRAW, FALSE, 0);
    s_deferred[s_deferredCount++] = control;
    return TRUE;
}

void DrawDeferred(HWND dialog)
{
    KillTimer(dialog, DEFERRED_DRAWING_TIMER);
    for (int i = 0; i < s_deferredCount; ++i) {
        SendMessageA(s_deferred[i], WM_SETREDRAW, TRUE, 0);
        RedrawWindow(s_deferred[i], NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
    }
    s_deferredCount = 0;
}
