#include "ui/log_view.h"

#include <richedit.h>

#include "ui/window_text.h"

void LogViewInit(LogView* log, HWND view, DeferredDrawing* drawing)
{
    log->view = view;
    log->drawing = drawing;
    log->queued = 0;
    SendMessageA(view, EM_EXLIMITTEXT, 0, LOG_VIEW_TEXT_LIMIT);
}

// Nothing here grows with the length of the log: the end of the text is named by -1 rather than
// found by counting lines, and the view follows the insertion point. The text takes the view's
// format from the end of the log.
static void AppendToView(LogView* log, const char* text)
{
    DeferDrawing(log->drawing, log->view);
    SendMessageA(log->view, EM_SETSEL, (WPARAM)-1, -1);
    SetRichText932(log->view, ST_SELECTION, text);
    SendMessageA(log->view, EM_SCROLLCARET, 0, 0);
}

void LogViewFlush(LogView* log)
{
    if (log->queued == 0) return;
    AppendToView(log, log->queue);
    log->queued = 0;
}

void LogViewAppend(LogView* log, const char* text)
{
    DWORD length = lstrlenA(text);
    if (log->queued + length >= LOG_VIEW_QUEUE_SIZE) LogViewFlush(log);
    if (length >= LOG_VIEW_QUEUE_SIZE) {
        AppendToView(log, text);
        return;
    }
    CopyMemory(log->queue + log->queued, text, length + 1);
    log->queued += length;
    // The drawing timer is what empties the queue; without one the text goes in at once.
    if (!DeferDrawing(log->drawing, log->view)) LogViewFlush(log);
}
