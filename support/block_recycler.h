// Hands a large block out again once it is released: a decoder takes megabytes for every file of
// an update, and a block the system maps anew each time is faulted in page by page anew each
// time. Keeps one released block of at least RECYCLED_BLOCK_MIN bytes and gives it, zero-filled
// as a new one would be, to the next request of the same size; everything else goes straight
// to the parent. Portable.
#ifndef ZEV_BLOCK_RECYCLER_H
#define ZEV_BLOCK_RECYCLER_H

#include <stdint.h>

#include "support/block_allocator.h"

#define RECYCLED_BLOCK_MIN (1u << 20)

struct BlockRecycler {
    BlockAllocator memory;  // what the users allocate from
    const BlockAllocator* parent;
    void* spare;            // the block kept, or null
    uint32_t spareSize;
};

void BlockRecyclerInit(BlockRecycler* recycler, const BlockAllocator* parent);
// Gives the kept block back to the parent.
void BlockRecyclerEnd(BlockRecycler* recycler);

#endif
