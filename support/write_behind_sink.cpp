/*
 * Collects small writes in the caller's buffer and passes them to the parent sink in larger
 * writes; FlushWriteBehind must be called when writing ends to pass on what is held. A failure is
 * latched, so every later write and flush returns 0.
 */
#include "support/write_behind_sink.h"

#include <string.h>

namespace {

int Failed(WriteBehindSink* w)
{
    w->failed = 1;
    // Copies the parent's error so the caller can read it from this sink.
    w->sink.systemError = w->parent->systemError;
    return 0;
}

int WriteBehind(ByteSink* sink, const void* data, uint32_t size)
{
    WriteBehindSink* w = (WriteBehindSink*)sink->context;
    if (w->failed) return 0;
    // Capacity 0, which a null buffer forces, writes straight through.
    if (w->capacity == 0) return SinkWrite(w->parent, data, size) ? 1 : Failed(w);
    if (size <= w->capacity - w->held) {
        memcpy(w->buffer + w->held, data, size);
        w->held += size;
        return 1;
    }
    // Flushing before any direct write keeps the bytes in order.
    if (!FlushWriteBehind(w)) return 0;
    if (size >= w->capacity) return SinkWrite(w->parent, data, size) ? 1 : Failed(w);  // gains nothing from the buffer
    memcpy(w->buffer, data, size);
    w->held = size;
    return 1;
}

}  // namespace

void WriteBehindSinkInit(WriteBehindSink* writeBehind, ByteSink* parent, void* buffer, uint32_t capacity)
{
    writeBehind->sink.write = WriteBehind;
    writeBehind->sink.context = writeBehind;
    writeBehind->sink.written = 0;
    writeBehind->sink.systemError = 0;
    writeBehind->parent = parent;
    writeBehind->buffer = (uint8_t*)buffer;
    writeBehind->capacity = buffer != 0 ? capacity : 0;
    writeBehind->held = 0;
    writeBehind->failed = 0;
}

int FlushWriteBehind(WriteBehindSink* writeBehind)
{
    if (writeBehind->failed) return 0;
    if (writeBehind->held == 0) return 1;
    uint32_t held = writeBehind->held;
    // held is cleared first, so a failed write drops those bytes and the failed flag stops further
    // writes.
    writeBehind->held = 0;
    return SinkWrite(writeBehind->parent, writeBehind->buffer, held) ? 1 : Failed(writeBehind);
}
