#pragma once

#include <mutex>

// The one instance of a program-wide object: made by the caller's factory on
// first use, handed out under a lock, and deleted by Free, which takes it out
// first so that no caller is handed it while it goes.
//
// An instance never freed is left to the end of the process on purpose: one
// with threads of its own must not be stopped from a static destructor,
// after the logging and the libraries it uses may already be gone.
template <typename T>
class InstanceHolder {
public:
    InstanceHolder() = default;
    InstanceHolder(const InstanceHolder&) = delete;
    InstanceHolder& operator=(const InstanceHolder&) = delete;

    // make() returns a new T*; it runs under the lock, at most once.
    template <typename Make>
    T* Get(Make make)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!instance_) {
            instance_ = make();
        }
        return instance_;
    }

    // The instance, or nullptr when there is none: never makes one.
    T* GetOnly()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return instance_;
    }

    void Free()
    {
        T* instance;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            instance = instance_;
            instance_ = nullptr;
        }
        delete instance;
    }

private:
    std::mutex mutex_;
    T* instance_ = nullptr;
};
