/*
 * Carries events between threads through a fixed ring of EVENT_QUEUE_CAPACITY slots under one
 * critical section. A push writes after the newest event and a pop takes the oldest, so events
 * leave in the order they came. Init must come before any push or pop, and End only after the last
 * one.
 */
#include "app/event_queue.h"

void EventQueueInit(EventQueue* queue)
{
    InitializeCriticalSection(&queue->lock);
    queue->first = 0;
    queue->count = 0;
}

void EventQueueEnd(EventQueue* queue)
{
    DeleteCriticalSection(&queue->lock);
}

BOOL IsFileEvent(EventCode code)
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

BOOL EventQueuePush(EventQueue* queue, EventCode code, intptr_t argument)
{
    // For a file event the argument is read as a text pointer and copied, so the sender's buffer
    // may change once the push returns.
    const char* text = IsFileEvent(code) ? (const char*)argument : NULL;
    // A text that would not fit whole is refused before the lock is taken, so lstrcpynA never
    // shortens a name.
    if (text != NULL && lstrlenA(text) >= (int)EVENT_QUEUE_TEXT_SIZE) return FALSE;
    EnterCriticalSection(&queue->lock);
    BOOL pushed = queue->count < EVENT_QUEUE_CAPACITY;
    if (pushed) {
        // With first 62 and count 3, the new event goes to slot (62 + 3) % 64 = 1.
        QueuedEvent* slot = &queue->slots[(queue->first + queue->count) % EVENT_QUEUE_CAPACITY];
        slot->code = code;
        slot->argument = argument;
        slot->hasText = text != NULL;
        if (text != NULL) lstrcpynA(slot->text, text, sizeof(slot->text));
        ++queue->count;
    }
    LeaveCriticalSection(&queue->lock);
    return pushed;
}

BOOL EventQueuePop(EventQueue* queue, QueuedEvent* event)
{
    EnterCriticalSection(&queue->lock);
    BOOL popped = queue->count != 0;
    if (popped) {
        *event = queue->slots[queue->first];
        queue->first = (queue->first + 1) % EVENT_QUEUE_CAPACITY;
        --queue->count;
    }
    LeaveCriticalSection(&queue->lock);
    return popped;
}
