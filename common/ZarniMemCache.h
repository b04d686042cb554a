#pragma once

#include "MemPool.h"
#include "XLock.h"

// Size-class pools for payload buffers, so that the steady stream of small
// messages does not fragment the heap. Every call is serialised.
class ZarniMemCache {
public:
    static constexpr int kClassCount = 10;
    static constexpr int kMaxRequest = 32768;

    ZarniMemCache() = default;
    ~ZarniMemCache();
    ZarniMemCache(const ZarniMemCache&) = delete;
    ZarniMemCache& operator=(const ZarniMemCache&) = delete;

    int init();
    // Null for a size outside 1..32768 or when the size's class is exhausted.
    void* zarni_mem_alloc(int size);
    // The caller passes the size it asked for; -1 for a bad size or a block
    // that does not belong to the size's class.
    int zarni_mem_free(void* block, int size);

    // Block size of the class serving a request, 0 when none does.
    static int ClassBlockSize(int size);

private:
    static int ClassIndex(int size);

    XLock lock_;
    mem_pool_t* pools_[kClassCount] = {};
};
