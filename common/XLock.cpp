/*
 * Wraps one pthread mutex; the initialised_ flag makes repeated InitLock or UninitLock calls do
 * nothing until the other one runs.
 */
#include "XLock.h"

XLock::XLock() { InitLock(); }

XLock::~XLock() { UninitLock(); }

void XLock::InitLock()
{
    if (initialised_) {
        return;
    }
    pthread_mutex_init(&mutex_, nullptr);
    initialised_ = true;
}

void XLock::UninitLock()
{
    if (!initialised_) {
        return;
    }
    pthread_mutex_destroy(&mutex_);
    initialised_ = false;
}

void XLock::Lock() { pthread_mutex_lock(&mutex_); }

void XLock::Unlock() { pthread_mutex_unlock(&mutex_); }
