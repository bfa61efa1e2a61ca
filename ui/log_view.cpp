#include "ui/log_view.h"

#include "ui/deferred_drawing.h"

static HWND s_view;
static char* s_queue;   // LOG_VIEW_QUEUE_SIZE bytes, from the process heap; null when none could be had
static DWORD s_queued;  // bytes in the queue, its terminating zero not counted

void LogViewInit(HWND view)
{
    s_view = view;
    s_queued = 0;
    // Kept for the life of the process: a dialog may open again, and the queue is small.
    if (s_queue == NULL) s_queue = (char*)HeapAlloc(GetProcessHeap(), 0, LOG_VIEW_QUEUE_SIZE);
}

// Nothing here grows with the length of the log: the end of the text is named by -1 rather than
// found by counting lines, and the view follows the insertion point. The text takes the view's
// format from the end of the log.
static void AppendToView(const char* text)
{
    DeferDrawing(s_view);
    SendMessageA(s_view, EM_SETSEL, (WPARAM)-1, -1);
    SendMessageA(s_view, EM_REPLACESEL, 0, (LPARAM)text);
    SendMessageA(s_view, EM_SCROLLCARET, 0, 0);
}

void LogViewFlush(void)
{
    if (s_queued == 0) return;
    AppendToView(s_queue);
    s_queued = 0;
}

void LogViewAppend(const char* text)
{
    DWORD length = lstrlenA(text);
    if (s_queued + length >= LOG_VIEW_QUEUE_SIZE) LogViewFlush();
    if (s_queue == NULL || length >= LOG_VIEW_QUEUE_SIZE) {
        AppendToView(text);
        return;
    }
    CopyMemory(s_queue + s_queued, text, length + 1);
    s_queued += length;
    // The drawing timer is what empties the queue; without one the text goes in at once.
    if (!DeferDrawing(s_view)) LogViewFlush();
}
