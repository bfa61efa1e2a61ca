#include "ui/event_queue.h"

static CRITICAL_SECTION s_lock;
static BOOL s_ready;
static QueuedEvent* s_slots;  // EVENT_QUEUE_CAPACITY of them, from the process heap
static DWORD s_first;         // the oldest event's slot
static DWORD s_count;

BOOL EventQueueInit(void)
{
    if (!s_ready) {
        InitializeCriticalSection(&s_lock);
        s_ready = TRUE;
    }
    EnterCriticalSection(&s_lock);
    s_first = 0;
    s_count = 0;
    // Kept for the life of the process: a dialog may open again.
    if (s_slots == NULL) s_slots = (QueuedEvent*)HeapAlloc(GetProcessHeap(), 0, EVENT_QUEUE_CAPACITY * sizeof(QueuedEvent));
    BOOL ready = s_slots != NULL;
    LeaveCriticalSection(&s_lock);
    return ready;
}

BOOL IsQueuedEvent(EventCode code)
{
    switch (code) {
    case EV_VERIFY_MD5_FILE:
    case EV_VERIFY_DATE_FILE:
    case EV_UPDATING_FILE:
    case EV_ADDING_FILE:
    case EV_DELETING_FILE:
    case EV_TOTAL_PROGRESS:
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL EventQueuePush(EventCode code, intptr_t argument, const char* text, BOOL* wasEmpty)
{
    *wasEmpty = FALSE;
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
