#include "ui/log_view.h"

#include <richedit.h>

#include "ui/window_text.h"

void LogViewInit(LogView* log, HWND view, DeferredDrawing* drawing)
{
    log->view = view;
    log->drawing = drawing;
    log->queued = 0;
    log->added = 0;
    SendMessageA(view, EM_EXLIMITTEXT, 0, LOG_VIEW_TEXT_LIMIT);
}

// Whether a row of the view starts a line of the log rather than continuing one that wraps: the
// character before it ends a paragraph.
static BOOL StartsLine(HWND view, LONG row)
{
    LONG start = (LONG)SendMessageA(view, EM_LINEINDEX, (WPARAM)row, 0);
    if (start <= 0) return FALSE;
    char before[8] = {0};  // one character in the ANSI code page (3 bytes at most, in UTF-8) and the zero
    TEXTRANGEA range = {{start - 1, start}, before};
    SendMessageA(view, EM_GETTEXTRANGE, 0, (LPARAM)&range);
    return before[0] == '\r';
}

// Takes the older half of the view's lines out, up to the start of a whole line where one starts
// within LOG_VIEW_TRIM_ROWS rows of the middle (else at the middle row). Counting the rows walks
// the text once; this happens once for every LOG_VIEW_TRIM_AT put in.
static void DropOlderLines(LogView* log)
{
    LONG rows = (LONG)SendMessageA(log->view, EM_GETLINECOUNT, 0, 0);
    LONG cut = rows / 2;
    for (LONG row = cut; row < rows && row < rows / 2 + LOG_VIEW_TRIM_ROWS; ++row) {
        if (!StartsLine(log->view, row)) continue;
        cut = row;
        break;
    }
    LONG end = (LONG)SendMessageA(log->view, EM_LINEINDEX, (WPARAM)cut, 0);
    if (end > 0) {
        SendMessageA(log->view, EM_SETSEL, 0, end);
        SetRichText932(log->view, ST_SELECTION, "");
    }
    log->added /= 2;
}

// Nothing here grows with the length of the log: the end of the text is named by -1 rather than
// found by counting lines, and the view follows the insertion point. The text takes the view's
// format from the end of the log.
static void AppendToView(LogView* log, const char* text)
{
    DeferDrawing(log->drawing, log->view);
    log->added += lstrlenA(text);
    if (log->added > LOG_VIEW_TRIM_AT) DropOlderLines(log);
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
