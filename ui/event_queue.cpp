#include "ui/event_queue.h"

static CRITICAL_SECTION s_lock;
static BOOL s_ready;
static QueuedEvent* s_slots;  // EVENT_QUEUE_CAPACITY of them, from the process heap
static DWORD s_first;         // the oldest event's slot
static DWORD s_count;
static BOOL s_firstProgressDue;  // the worker's next file progress is the first of its file

BOOL EventQueueInit(void)
{
    if (!s_ready) {
        InitializeCriticalSection(&s_lock);
        s_ready = TRUE;
    }
    EnterCriticalSection(&s_lock);
    s_first = 0;
    s_count = 0;
    s_firstProgressDue = FALSE;
    // Kept for the life of the process: a dialog may open again.
    if (s_slots == NULL) s_slots = (QueuedEvent*)HeapAlloc(GetProcessHeap(), 0, EVENT_QUEUE_CAPACITY * sizeof(QueuedEvent));
    BOOL ready = s_slots != NULL;
    LeaveCriticalSection(&s_lock);
    return ready;
}

// The events that name a file; their text is copied into the slot.
static BOOL IsFileEvent(EventCode code)
{
    switch (code) {
    case EV_VERIFY_MD5_FILE:
    case EV_VERIFY_DATE_FILE:
    case EV_UPDATING_FILE:
    case EV_ADDING_FILE:
    case EV_DELETING_FILE:
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL EventQueueTakes(EventCode code)
{
    if (code == EV_UPDATING_FILE || code == EV_ADDING_FILE || code == EV_DELETING_FILE) s_firstProgressDue = TRUE;
    if (code == EV_FILE_PROGRESS) {
        BOOL first = s_firstProgressDue;
        s_firstProgressDue = FALSE;
        return !first;
    }
    return IsFileEvent(code) || code == EV_TOTAL_PROGRESS;
}

BOOL EventQueuePush(EventCode code, intptr_t argument, BOOL* wasEmpty)
{
    *wasEmpty = FALSE;
    const char* text = IsFileEvent(code) ? (const char*)argument : NULL;
    if (!s_ready || (text != NULL && lstrlenA(text) >= (int)EVENT_QUEUE_TEXT_SIZE)) return FALSE;
    EnterCriticalSection(&s_lock);
    BOOL pushed = s_slots != NULL && s_count < EVENT_QUEUE_CAPACITY;
    if (pushed) {
        QueuedEvent* slot = &s_slots[(s_first + s_count) % EVENT_QUEUE_CAPACITY];
        slot->code = code;
        slot->argument = argument;
        slot->hasText = text != NULL;
        if (text != NULL) lstrcpynA(slot->text, text, sizeof(slot->text));
        *wasEmpty = s_count == 0;
        ++s_count;
    }
    LeaveCriticalSection(&s_lock);
    return pushed;
}

BOOL EventQueuePop(QueuedEvent* event)
{
    if (!s_ready) return FALSE;
    EnterCriticalSection(&s_lock);
    BOOL popped = s_count != 0;
    if (popped) {
        *event = s_slots[s_first];
        s_first = (s_first + 1) % EVENT_QUEUE_CAPACITY;
        --s_count;
    }
    LeaveCriticalSection(&s_lock);
    return popped;
}
