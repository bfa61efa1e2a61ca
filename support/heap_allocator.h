// Blocks from a private heap: the stub's allocator for everything derived from the package.
#ifndef ZEV_HEAP_ALLOCATOR_H
#define ZEV_HEAP_ALLOCATOR_H

#include <windows.h>

#include "support/block_allocator.h"

// A null heap (start-up could not create it) gives no blocks at all.
void HeapAllocatorInit(BlockAllocator* memory, HANDLE heap);

#endif
