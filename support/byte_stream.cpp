#include "support/byte_stream.h"

#include <string.h>

namespace {

int ReadMemory(ByteSource* source, uint32_t position, void* buffer, uint32_t size)
{
    if (position > source->size || size > source->size - position) return 0;
    if (size != 0) memcpy(buffer, (const uint8_t*)source->context + position, size);
    return 1;
}

}  // namespace

void MemorySourceInit(ByteSource* source, const void* data, uint32_t size)
{
    source->read = ReadMemory;
    source->context = (void*)data;
    source->size = size;
    source->systemError = 0;
}
