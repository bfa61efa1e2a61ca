// A byte sink that gathers small writes in one buffer and hands them to its parent in large
// writes. Nothing reaches the parent before a flush or a full buffer, so whoever decides a result
// flushes first: a failed flush is a failed write of everything written since the last one.
// Portable.
#ifndef ZEV_WRITE_BEHIND_SINK_H
#define ZEV_WRITE_BEHIND_SINK_H

#include <stdint.h>

#include "support/byte_stream.h"

struct WriteBehindSink {
    ByteSink sink;  // write through this
    ByteSink* parent;
    uint8_t* buffer;  // the caller's; must outlive the sink
    uint32_t capacity;
    uint32_t held;  // bytes waiting in the buffer
    int failed;     // a write of the parent failed: every later write and flush fails too
};

// A capacity of 0 passes every write straight through.
void WriteBehindSinkInit(WriteBehindSink* writeBehind, ByteSink* parent, void* buffer, uint32_t capacity);
// Hands the held bytes to the parent. Returns 1 when every byte written so far has reached it;
// 0 otherwise, with the parent's error in the sink's systemError.
int FlushWriteBehind(WriteBehindSink* writeBehind);

#endif
