/*
 * Wraps a parent allocator so that one released block of at least RECYCLED_BLOCK_MIN bytes is kept
 * and handed out again for a request of exactly its size. Every block taken from the parent
 * carries an eight-byte header holding the requested size. Users get the address past that header,
 * and release reads the size back from it. Init must run before memory is used, and End gives the
 * kept block back.
 */
#include "support/block_recycler.h"

#include <string.h>

namespace {

// Every block carries its size in front, for the release to know whether to keep it; eight bytes,
// so that what follows stays as aligned as the parent's blocks.
const uint32_t kHeaderSize = 8;

uint8_t* StartOf(void* block) { return (uint8_t*)block - kHeaderSize; }

void* AllocateRecycled(void* context, uint32_t size)
{
    BlockRecycler* recycler = (BlockRecycler*)context;
    if (recycler->spare != 0 && recycler->spareSize == size) {
        void* block = recycler->spare;
        recycler->spare = 0;
        // Recycled bytes are cleared to match the zero-filled blocks the parent hands out.
        memset(block, 0, size);
        return block;
    }
    // Keeps size plus the header from wrapping past 32 bits.
    if (size > 0xFFFFFFFFu - kHeaderSize) return 0;
    uint8_t* start = (uint8_t*)AllocateBlock(recycler->parent, size + kHeaderSize);
    if (start == 0) return 0;
    memcpy(start, &size, sizeof(size));
    return start + kHeaderSize;
}

void ReleaseRecycled(void* context, void* block)
{
    BlockRecycler* recycler = (BlockRecycler*)context;
    uint32_t size = 0;
    memcpy(&size, StartOf(block), sizeof(size));
    if (size < RECYCLED_BLOCK_MIN) {
        ReleaseBlock(recycler->parent, StartOf(block));
        return;
    }
    // Only one block is kept: the newer one replaces the older, which goes back to the parent with
    // its header.
    if (recycler->spare != 0) ReleaseBlock(recycler->parent, StartOf(recycler->spare));
    recycler->spare = block;
    recycler->spareSize = size;
}

}  // namespace

void BlockRecyclerInit(BlockRecycler* recycler, const BlockAllocator* parent)
{
    recycler->memory.allocate = AllocateRecycled;
    recycler->memory.release = ReleaseRecycled;
    recycler->memory.context = recycler;
    recycler->parent = parent;
    recycler->spare = 0;
    recycler->spareSize = 0;
}

void BlockRecyclerEnd(BlockRecycler* recycler)
{
    if (recycler->spare != 0) ReleaseBlock(recycler->parent, StartOf(recycler->spare));
    recycler->spare = 0;
}
