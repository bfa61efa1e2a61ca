#include "support/read_ahead_source.h"

#include <string.h>

namespace {

bool IsBuffered(const ReadAheadSource* r, uint32_t position, uint32_t size)
{
    return position >= r->start && position - r->start <= r->filled && size <= r->filled - (position - r->start);
}

// Where a fill for a read at position begins: a little before it, and no later than the place
// from which the buffer reaches the parent's end, so that a small source is held whole.
uint32_t FillStart(const ReadAheadSource* r, uint32_t position)
{
    uint32_t start = position - (position < r->lookBehind ? position : r->lookBehind);
    uint32_t lastFull = r->parent->size > r->capacity ? r->parent->size - r->capacity : 0;
    return start < lastFull ? start : lastFull;
}

bool Fill(ReadAheadSource* r, uint32_t position)
{
    uint32_t start = FillStart(r, position);
    uint32_t left = r->parent->size - start;
    uint32_t length = left < r->capacity ? left : r->capacity;
    r->filled = 0;
    if (!SourceRead(r->parent, start, r->buffer, length)) {
        // Every read is answered as asked from here on, rather than trying again at each one.
        r->capacity = 0;
        return false;
    }
    r->start = start;
    r->filled = length;
    return true;
}

int PassThrough(ReadAheadSource* r, uint32_t position, void* buffer, uint32_t size)
{
    if (SourceRead(r->parent, position, buffer, size)) return 1;
    r->source.systemError = r->parent->systemError;
    return 0;
}

int ReadAhead(ByteSource* source, uint32_t position, void* buffer, uint32_t size)
{
    ReadAheadSource* r = (ReadAheadSource*)source->context;
    if (size == 0) return 1;
    if (IsBuffered(r, position, size)) {
        memcpy(buffer, r->buffer + (position - r->start), size);
        return 1;
    }
    // Past the parent's end, or too large to gain from the buffer: the parent answers as asked.
    // A fill that fails leaves the answer to the read as asked too, so a fault in bytes nobody
    // asked for fails nothing.
    bool insideParent = position <= r->parent->size && size <= r->parent->size - position;
    if (!insideParent || size > r->capacity / 2 || !Fill(r, position) || !IsBuffered(r, position, size))
        return PassThrough(r, position, buffer, size);
    memcpy(buffer, r->buffer + (position - r->start), size);
    return 1;
}

}  // namespace

void ReadAheadSourceInit(ReadAheadSource* readAhead, ByteSource* parent, void* buffer, uint32_t capacity,
                         uint32_t lookBehind)
{
    readAhead->source.read = ReadAhead;
    readAhead->source.context = readAhead;
    readAhead->source.size = parent->size;
    readAhead->source.systemError = 0;
    readAhead->parent = parent;
    readAhead->buffer = (uint8_t*)buffer;
    readAhead->capacity = buffer != 0 ? capacity : 0;
    readAhead->lookBehind = lookBehind < capacity / 2 ? lookBehind : capacity / 2;
    readAhead->start = 0;
    readAhead->filled = 0;
}
