/*
 * Serves fixed-size blocks from ten pools, one per size class. A request goes to the smallest
 * class whose block holds it, and its block is taken from or returned to that class's pool under
 * the one lock. init must succeed before allocation yields anything; the destructor releases
 * whichever pools exist.
 */
#include "ZarniMemCache.h"

#include <mutex>

namespace {

struct SizeClass {
    int block_size;
    int blocks;
};

// Block sizes ascend, and ClassIndex relies on that order. A 600-byte request skips 100, 300 and
// 512 and lands in the 1280 class, index 3.
constexpr SizeClass kClasses[ZarniMemCache::kClassCount] = {
    {100, 100}, {300, 100}, {512, 50}, {1280, 40}, {2048, 30},
    {5120, 20}, {8192, 10}, {15360, 2}, {20480, 2}, {32768, 2},
};

} // namespace

ZarniMemCache::~ZarniMemCache()
{
    for (auto*& pool : pools_) {
        if (pool) {
            mem_pool_destroy(pool);
            pool = nullptr;
        }
    }
}

int ZarniMemCache::init()
{
    std::lock_guard<XLock> guard(lock_);
    for (int i = 0; i < kClassCount; ++i) {
        // Pools made by an earlier call are kept, so init after a failure only retries the missing
        // ones.
        if (pools_[i]) {
            continue;
        }
        pools_[i] = mem_pool_init(kClasses[i].blocks, kClasses[i].block_size);
        if (!pools_[i]) {
            return -1;
        }
    }
    return 0;
}

int ZarniMemCache::ClassIndex(int size)
{
    if (size < 1 || size > kMaxRequest) {
        return -1;
    }
    for (int i = 0; i < kClassCount; ++i) {
        if (size <= kClasses[i].block_size) {
            return i;
        }
    }
    return -1;
}

int ZarniMemCache::ClassBlockSize(int size)
{
    int index = ClassIndex(size);
    return index < 0 ? 0 : kClasses[index].block_size;
}

void* ZarniMemCache::zarni_mem_alloc(int size)
{
    int index = ClassIndex(size);
    if (index < 0) {
        return nullptr;
    }
    std::lock_guard<XLock> guard(lock_);
    return pools_[index] ? mem_pool_alloc(pools_[index]) : nullptr;
}

int ZarniMemCache::zarni_mem_free(void* block, int size)
{
    int index = ClassIndex(size);
    if (index < 0 || !block) {
        return -1;
    }
    std::lock_guard<XLock> guard(lock_);
    // A block that came from elsewhere would corrupt the free stack.
    if (!mem_pool_owns(pools_[index], block)) {
        return -1;
    }
    return mem_pool_free(pools_[index], block);
}
