#pragma once

#include <cstddef>

// A fixed-block pool: one allocation of count * unit_size bytes and a stack
// of the free blocks. It takes no lock of its own.
struct mem_pool_t {
    unsigned char* buffer;
    void** free_stack;
    int top;      // number of free blocks on the stack
    int capacity; // number of blocks
    int unit_size;
};

mem_pool_t* mem_pool_init(int count, int unit_size);
void* mem_pool_alloc(mem_pool_t* pool);
int mem_pool_free(mem_pool_t* pool, void* block);
void mem_pool_destroy(mem_pool_t* pool);
// Whether the block lies inside the pool's storage on a block boundary.
bool mem_pool_owns(const mem_pool_t* pool, const void* block);
