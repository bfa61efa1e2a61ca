/*
 * Adapts a Win32 heap to the BlockAllocator callbacks: blocks come zeroed from the heap held in
 * context, and a null heap yields none.
 */
#include "support/heap_allocator.h"

namespace {

void* AllocateFromHeap(void* context, uint32_t size)
{
    if (context == NULL) return NULL;
    return HeapAlloc((HANDLE)context, HEAP_ZERO_MEMORY, size);
}

void FreeToHeap(void* context, void* block)
{
    // Returns the block to the heap held in context.
    HeapFree((HANDLE)context, 0, block);
}

}  // namespace

void HeapAllocatorInit(BlockAllocator* memory, HANDLE heap)
{
    memory->allocate = AllocateFromHeap;
    memory->release = FreeToHeap;
    memory->context = heap;
}
