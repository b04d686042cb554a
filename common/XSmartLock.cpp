/*
 * Scoped pthread locking: each guard takes a number from a shared atomic counter and traces its
 * lock and unlock at debug level. It logs before it blocks and after it releases, so both traces
 * fall outside the locked span.
 */
#include "XSmartLock.h"

#include <atomic>

#include "XLog.h"

std::atomic<int> g_smart_lock_count{0};

int XSmartLockMutexInit(pthread_mutex_t* mutex) { return mutex ? pthread_mutex_init(mutex, nullptr) : -1; }

int XSmartLockMutexUninit(pthread_mutex_t* mutex) { return mutex ? pthread_mutex_destroy(mutex) : -1; }

XSmartLock::XSmartLock(pthread_mutex_t* mutex) : mutex_(mutex), lock_id_(++g_smart_lock_count)
{
    if (!mutex_) {
        return;
    }
    XLOG_DEBUG("XSmartLock::Lock   lock_id: %d IN", lock_id_);
    pthread_mutex_lock(mutex_);
}

XSmartLock::~XSmartLock()
{
    if (!mutex_) {
        return;
    }
    pthread_mutex_unlock(mutex_);
    XLOG_DEBUG("XSmartLock::Unlock lock_id: %d OUT", lock_id_);
}
