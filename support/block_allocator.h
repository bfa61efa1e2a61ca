// Where the package code gets the memory for what a package holds (entries, documents, a decoder's
// buffers): the stub's private heap, or the C library in zevpack and the tests. Portable.
#ifndef ZEV_BLOCK_ALLOCATOR_H
#define ZEV_BLOCK_ALLOCATOR_H

#include <stdint.h>

struct BlockAllocator {
    void* (*allocate)(void* context, uint32_t size);  // zero-filled; null when it cannot be had
    void (*release)(void* context, void* block);
    void* context;
};

inline void* AllocateBlock(const BlockAllocator* memory, uint32_t size)
{
    return memory->allocate(memory->context, size);
}

inline void ReleaseBlock(const BlockAllocator* memory, void* block)
{
    if (block != 0) memory->release(memory->context, block);
}

// Blocks from calloc and free.
void SystemAllocatorInit(BlockAllocator* memory);

#endif
