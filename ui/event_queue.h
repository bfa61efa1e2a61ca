// The worker's events that only tell the dialog what has happened (each file's log line, its
// progress after the first value, the total progress) reach it through this queue rather than one
// message each: a message to another thread makes the sender wait for the receiver, and an update
// of many small files would wait several times a file. The dialog empties the queue, in order,
// before it handles any event sent to it, so everything still happens in the order the worker
// reported it. Thread-safe: one worker fills it, the dialog empties it.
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

// Readies an empty queue; FALSE when its memory cannot be had (every event is then sent).
BOOL EventQueueInit(void);
// Whether the worker's event code goes through the queue: the file events, the total progress, and
// a file's progress after its first value (its first is waited for, so the worker never runs more
// than a file ahead of the dialog). Called on the worker's thread, once for each event, in order.
BOOL EventQueueTakes(EventCode code);
// Adds an event, copying the text of a file event. FALSE when the queue is full or the text longer
// than a slot holds: the caller sends the event instead. wasEmpty tells whether the dialog needs
// waking.
BOOL EventQueuePush(EventCode code, intptr_t argument, BOOL* wasEmpty);
// Takes the oldest event; FALSE when there is none.
BOOL EventQueuePop(QueuedEvent* event);

#endif
