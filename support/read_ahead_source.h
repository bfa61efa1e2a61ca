// A byte source that serves small reads from one buffer filled from its parent in large reads:
// the package's fields and the old file's copies cost a copy in memory instead of a seek and a
// read of the platform each. Portable.
#ifndef ZEV_READ_AHEAD_SOURCE_H
#define ZEV_READ_AHEAD_SOURCE_H

#include <stdint.h>

#include "support/byte_stream.h"

struct ReadAheadSource {
    ByteSource source;  // read through this; its size is the parent's
    ByteSource* parent;
    uint8_t* buffer;    // the caller's; must outlive the source
    uint32_t capacity;
    uint32_t lookBehind;  // bytes before a missed position that a fill keeps, for copies that step back
    uint32_t start;       // the parent's position of buffer[0]
    uint32_t filled;      // bytes of the buffer holding the parent's bytes from start on
};

// A read succeeds exactly when the same read of the parent would: a read the parent cannot give
// in full (past its end, or failing) goes to the parent as asked, and its error is kept. A
// capacity of 0 passes every read straight through.
void ReadAheadSourceInit(ReadAheadSource* readAhead, ByteSource* parent, void* buffer, uint32_t capacity,
                         uint32_t lookBehind);

#endif
