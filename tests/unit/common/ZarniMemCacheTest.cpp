/*
 * Checks ZarniMemCache's size classes and its block allocator. A request is rounded up to the
 * smallest class block that holds it, and requests of 0, of a negative size or of over 32768 bytes
 * get no class.
 */
#include <gtest/gtest.h>

#include "ZarniMemCache.h"

namespace {

struct ClassCase {
    int request;
    int block_size;
};

class MemCacheClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(MemCacheClassTest, PicksClassBySize) { EXPECT_EQ(GetParam().block_size, ZarniMemCache::ClassBlockSize(GetParam().request)); }

// For example 101 is over the 100-byte class, so it takes the 300-byte one; 20481 lands in the
// largest, 32768.
INSTANTIATE_TEST_SUITE_P(Sizes, MemCacheClassTest,
                         ::testing::Values(ClassCase{1, 100}, ClassCase{100, 100}, ClassCase{101, 300},
                                           ClassCase{512, 512}, ClassCase{513, 1280}, ClassCase{20481, 32768},
                                           ClassCase{32768, 32768}, ClassCase{32769, 0}, ClassCase{0, 0},
                                           ClassCase{-5, 0}));

TEST(MemCacheTest, AllocatesAndReturnsBlocks)
{
    ZarniMemCache cache;
    ASSERT_EQ(0, cache.init());
    EXPECT_EQ(nullptr, cache.zarni_mem_alloc(32769));
    EXPECT_EQ(nullptr, cache.zarni_mem_alloc(0));

    // class 8 has two blocks
    void* a = cache.zarni_mem_alloc(9000);
    void* b = cache.zarni_mem_alloc(15000);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // All three requests fall in that class, so the third finds no free block until a is returned.
    EXPECT_EQ(nullptr, cache.zarni_mem_alloc(10000));
    EXPECT_EQ(0, cache.zarni_mem_free(a, 9000));
    EXPECT_NE(nullptr, cache.zarni_mem_alloc(10000));

    // Freeing with size 0, or freeing a pointer the cache never gave out, returns -1.
    EXPECT_EQ(-1, cache.zarni_mem_free(b, 0));
    int outside = 0;
    EXPECT_EQ(-1, cache.zarni_mem_free(&outside, 50));
}

} // namespace
