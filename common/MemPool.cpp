/*
 * Implements the fixed-block pool with three allocations: the header, one zeroed buffer of count *
 * unit_size bytes, and an array of count block pointers used as a stack of free blocks. Alloc pops
 * a block, free pushes one back, and destroy releases all three allocations at once. Blocks are
 * never returned to the heap one by one. Nothing here locks, so callers that share a pool must
 * serialise their own calls.
 */
#include "MemPool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

mem_pool_t* mem_pool_init(int count, int unit_size)
{
    // Zero or negative sizes are refused before anything is allocated.
    if (count < 1 || unit_size < 1) {
        printf("Illegal params, capacity[%d] unit_size[%d]\n", count, unit_size);
        return nullptr;
    }
    auto* pool = static_cast<mem_pool_t*>(calloc(1, sizeof(mem_pool_t)));
    if (!pool) {
        printf("init memery pool failed\n");
        return nullptr;
    }
    pool->buffer = static_cast<unsigned char*>(calloc(static_cast<size_t>(count), static_cast<size_t>(unit_size)));
    if (!pool->buffer) {
        printf("Failed to alloc mem_pool buffer\n");
        free(pool);
        return nullptr;
    }
    pool->free_stack = static_cast<void**>(calloc(static_cast<size_t>(count), sizeof(void*)));
    if (!pool->free_stack) {
        printf("Failed to alloc memory pool index array\n");
        free(pool->buffer);
        free(pool);
        return nullptr;
    }
    pool->capacity = count;
    pool->unit_size = unit_size;
    // top starts at count because every block begins free.
    pool->top = count;
    // The stack is popped from its top, so store the blocks in reverse to hand
    // them out in address order.
    for (int i = 0; i < count; ++i) {
        // Example with count 3 and unit_size 16: slots 2, 1 and 0 get offsets 0, 16 and 32, so the
        // first alloc pops slot 2, which is offset 0.
        pool->free_stack[count - 1 - i] = pool->buffer + static_cast<size_t>(i) * static_cast<size_t>(unit_size);
    }
    return pool;
}

void* mem_pool_alloc(mem_pool_t* pool)
{
    if (!pool) {
        printf("try to alloc block in NULL pool\n");
        return nullptr;
    }
    if (pool->top <= 0) {
        printf("memory pool overflow\n");
        return nullptr;
    }
    // The decrement comes first because top counts the free blocks, so the topmost one sits at top
    // - 1.
    return pool->free_stack[--pool->top];
}

int mem_pool_free(mem_pool_t* pool, void* block)
{
    if (!pool) {
        printf("try to free block in NULL pool\n");
        return -1;
    }
    if (!block) {
        printf("try to free NULL object\n");
        return -1;
    }
    // A full stack means every block is already free; the push is refused with -1 instead of being
    // written past the array.
    if (pool->top >= pool->capacity) {
        return -1;
    }
    pool->free_stack[pool->top++] = block;
    return 0;
}

void mem_pool_destroy(mem_pool_t* pool)
{
    if (!pool) {
        printf("try to destroy in NULL pool\n");
        return;
    }
    free(pool->free_stack);
    free(pool->buffer);
    free(pool);
}

bool mem_pool_owns(const mem_pool_t* pool, const void* block)
{
    if (!pool || !block) {
        return false;
    }
    auto start = reinterpret_cast<uintptr_t>(pool->buffer);
    auto end = start + static_cast<uintptr_t>(pool->capacity) * static_cast<uintptr_t>(pool->unit_size);
    auto at = reinterpret_cast<uintptr_t>(block);
    // The offset must be a whole number of units. With unit_size 16, buffer+32 is owned but
    // buffer+20 is not, and end is one past the last block.
    return at >= start && at < end && (at - start) % static_cast<uintptr_t>(pool->unit_size) == 0;
}
