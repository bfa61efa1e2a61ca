#include "support/read_ahead_source.h"

#include <string.h>

namespace {

bool IsBuffered(const ReadAheadSource* r, uint32_t position, uint32_t size)
{
    return position >= r->start && position - r->start <= r->filled && size <= r->filled - (position - r->start);
}

// A read far from what the buffer holds (a copy from another part of the file) fills at most this
// much: refilling the whole buffer for every such jump would read megabytes for a few bytes.
const uint32_t kJumpFill = 64u << 10;

// How much a fill for a read at position takes, and how far before it it starts: all of the
// buffer for a read at or just after what it holds, less for a jump.
void PlanFill(const ReadAheadSource* r, uint32_t position, uint32_t* length, uint32_t* behind)
{
    bool follows = r->filled != 0 && position >= r->start &&
                   position - r->start <= r->filled + kJumpFill;
    if (follows || r->capacity <= kJumpFill) {
        *length = r->capacity;
        *behind = r->lookBehind;
        return;
    }
    *length = kJumpFill;
    *behind = r->lookBehind < kJumpFill / 4 ? r->lookBehind : kJumpFill / 4;
}

// Where a fill of length for a read at position begins: behind bytes before it, and no later
// than the place from which the fill reaches the parent's end, so that a small source is held whole.
uint32_t FillStart(const ReadAheadSource* r, uint32_t position, uint32_t length, uint32_t behind)
{
    uint32_t start = position - (position < behind ? position : behind);
    uint32_t lastFull = r->parent->size > length ? r->parent->size - length : 0;
    return start < lastFull ? start : lastFull;
}

bool Fill(ReadAheadSource* r, uint32_t position, uint32_t length, uint32_t behind)
{
    uint32_t start = FillStart(r, position, length, behind);
    uint32_t left = r->parent->size - start;
    if (left < length) length = left;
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
    uint32_t length = 0, behind = 0;
    PlanFill(r, position, &length, &behind);
    if (!insideParent || size > length / 2 || !Fill(r, position, length, behind) || !IsBuffered(r, position, size))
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
