#pragma once

#include <pthread.h>

// A plain non-recursive mutex. It also meets BasicLockable, so
// std::lock_guard<XLock> and std::unique_lock<XLock> work with it.
class XLock {
public:
    XLock();
    ~XLock();
    XLock(const XLock&) = delete;
    XLock& operator=(const XLock&) = delete;

    void InitLock();
    void UninitLock();
    void Lock();
    void Unlock();

    void lock() { Lock(); }
    void unlock() { Unlock(); }
    pthread_mutex_t* Native() { return &mutex_; }

private:
    pthread_mutex_t mutex_;
    bool initialised_ = false;
};
