#pragma once

#include <pthread.h>

int XSmartLockMutexInit(pthread_mutex_t* mutex);
int XSmartLockMutexUninit(pthread_mutex_t* mutex);

// Scoped lock on a mutex; a null mutex makes it do nothing. Each instance
// draws a number so that lock traces in the debug log can be paired up.
class XSmartLock {
public:
    explicit XSmartLock(pthread_mutex_t* mutex);
    ~XSmartLock();
    XSmartLock(const XSmartLock&) = delete;
    XSmartLock& operator=(const XSmartLock&) = delete;

private:
    pthread_mutex_t* mutex_;
    int lock_id_;
};
