/*
 * Implements two ByteSource kinds: one copies from a memory block, the other forwards reads to a
 * parent source at an offset, clipped to a limit. Both refuse a read that does not lie wholly
 * inside their size, and both let any zero-byte read succeed.
 */
#include "support/byte_stream.h"

#include <string.h>

namespace {

bool Holds(const ByteSource* source, uint32_t position, uint32_t size)
{
    // Comparing size with what remains after position avoids the wrap that position + size could
    // cause.
    return position <= source->size && size <= source->size - position;
}

int ReadMemory(ByteSource* source, uint32_t position, void* buffer, uint32_t size)
{
    if (size == 0) return 1;
    if (!Holds(source, position, size)) return 0;
    memcpy(buffer, (const uint8_t*)source->context + position, size);
    return 1;
}

int ReadWindow(ByteSource* source, uint32_t position, void* buffer, uint32_t size)
{
    if (size == 0) return 1;
    if (!Holds(source, position, size)) return 0;
    ByteWindow* window = (ByteWindow*)source->context;
    if (SourceRead(window->parent, window->start + position, buffer, size)) return 1;
    // A failed parent read passes its platform error up, so the window's user can report it.
    source->systemError = window->parent->systemError;
    return 0;
}

}  // namespace

void MemorySourceInit(ByteSource* source, const void* data, uint32_t size)
{
    source->read = ReadMemory;
    source->context = (void*)data;
    source->size = size;
    source->systemError = 0;
}

void WindowSourceInit(ByteWindow* window, ByteSource* parent, uint32_t start, uint32_t limit)
{
    // A start past the parent's end gives an empty window. Example: parent 100, start 40, limit
    // 100 gives a size of 60.
    uint32_t held = parent->size > start ? parent->size - start : 0;
    window->source.read = ReadWindow;
    window->source.context = window;
    window->source.size = held < limit ? held : limit;
    window->source.systemError = 0;
    window->parent = parent;
    window->start = start;
}
