// How the update reports its events: to the progress dialog in a normal run, to a recorder in the
// tests. Portable: the engine, the environment and the worker report through it alike.
#ifndef ZEV_EVENT_SINK_H
#define ZEV_EVENT_SINK_H

#include <stdint.h>

#include "support/event_codes.h"

struct EventSink {
    // Returns once the event has been handled, or taken (its text copied) to be handled in the order
    // sent; either way a text argument need live only until then.
    void (*send)(void* context, EventCode code, intptr_t argument);
    // The one final event of a run, the worker's last act: it may be handled after the worker is gone.
    void (*post)(void* context, EventCode code, intptr_t argument);
    void* context;
};

inline void SendEvent(const EventSink* sink, EventCode code, intptr_t argument)
{
    sink->send(sink->context, code, argument);
}

inline void SendTextEvent(const EventSink* sink, EventCode code, const char* text)
{
    sink->send(sink->context, code, (intptr_t)text);
}

#endif
