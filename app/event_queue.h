// The events that reach a front end on another thread without a message each: a message to
// another thread makes the sender wait for the receiver, and an update of many small files would
// wait several times a file. The run (app/update_run.h) decides what goes in and empties the
// queue, in order, before it hands on anything delivered otherwise. Thread-safe: one worker fills
// it, the front end's thread empties it.
#ifndef ZEV_EVENT_QUEUE_H
#define ZEV_EVENT_QUEUE_H

#include <windows.h>

#include "support/event_codes.h"
#include "package/package_format.h"

#define EVENT_QUEUE_CAPACITY 64u
#define EVENT_QUEUE_TEXT_SIZE ZEV_MAX_PATH

struct QueuedEvent {
    EventCode code;
    intptr_t argument;  // for a text event, text below
    char text[EVENT_QUEUE_TEXT_SIZE];
    BOOL hasText;
};

struct EventQueue {
    CRITICAL_SECTION lock;
    DWORD first;  // the oldest event's slot
    DWORD count;
    QueuedEvent slots[EVENT_QUEUE_CAPACITY];
};

// Readies an empty queue; EventQueueEnd gives back its lock.
void EventQueueInit(EventQueue* queue);
void EventQueueEnd(EventQueue* queue);
// The events that name a file: their text is copied into the slot.
BOOL IsFileEvent(EventCode code);
// Adds an event, copying the text of a file event. FALSE when the queue is full or the text longer
// than a slot holds: the caller delivers the event otherwise.
BOOL EventQueuePush(EventQueue* queue, EventCode code, intptr_t argument);
// Takes the oldest event; FALSE when there is none.
BOOL EventQueuePop(EventQueue* queue, QueuedEvent* event);

#endif
