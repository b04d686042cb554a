/*
 * Checks the fixed-block pool: mem_pool_init with a block count and a block size, allocation until
 * the blocks run out, and free returning a block for reuse.
 */
#include <gtest/gtest.h>

#include "MemPool.h"

namespace {

TEST(MemPoolTest, HandsOutEveryBlockOnceThenOverflows)
{
    mem_pool_t* pool = mem_pool_init(3, 16);
    ASSERT_NE(nullptr, pool);
    void* a = mem_pool_alloc(pool);
    void* b = mem_pool_alloc(pool);
    void* c = mem_pool_alloc(pool);
    EXPECT_LT(a, b); // address order
    EXPECT_LT(b, c);
    // The fourth request finds all three blocks taken.
    EXPECT_EQ(nullptr, mem_pool_alloc(pool));
    EXPECT_EQ(0, mem_pool_free(pool, b));
    // The one freed block is the next one handed out.
    EXPECT_EQ(b, mem_pool_alloc(pool));
    mem_pool_destroy(pool);
}

TEST(MemPoolTest, RejectsBadArguments)
{
    // A zero count or a zero block size gives no pool.
    EXPECT_EQ(nullptr, mem_pool_init(0, 16));
    EXPECT_EQ(nullptr, mem_pool_init(4, 0));
    EXPECT_EQ(nullptr, mem_pool_alloc(nullptr));
    EXPECT_EQ(-1, mem_pool_free(nullptr, reinterpret_cast<void*>(1)));
}

} // namespace
