/*
 * Backs BlockAllocator with calloc and free; the context is unused and left null.
 */
#include "support/block_allocator.h"

#include <stdlib.h>

namespace {

void* AllocateZeroed(void*, uint32_t size)
{
    // Asking for at least one byte keeps a null return meaning only failure.
    return calloc(1, size != 0 ? size : 1);
}

void Free(void*, void* block)
{
    free(block);
}

}  // namespace

void SystemAllocatorInit(BlockAllocator* memory)
{
    memory->allocate = AllocateZeroed;
    memory->release = Free;
    memory->context = 0;
}
